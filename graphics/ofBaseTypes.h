/*
 * Abstract interfaces for things that can be drawn, own a texture or hold pixels, joined in
 * ofBaseImage so that one object serves all three; anchoring does nothing unless overridden, and
 * virtual destructors allow deleting through whichever base is held.
 */
#pragma once

class ofTexture;

class ofBaseDraws {
public:
    virtual ~ofBaseDraws() {}
    virtual void draw(float x, float y) = 0;
    virtual void draw(float x, float y, float w, float h) = 0;
    virtual float getHeight() = 0;
    virtual float getWidth() = 0;

    virtual void setAnchorPercent(float /*xPct*/, float /*yPct*/) {}
    virtual void setAnchorPoint(float /*x*/, float /*y*/) {}
    virtual void resetAnchor() {}
};

// Anything that owns an ofTexture.
class ofBaseHasTexture {
public:
    virtual ~ofBaseHasTexture() {}
    virtual ofTexture& getTextureReference() = 0;
    virtual void setUseTexture(bool useTexture) = 0;
};

class ofBaseHasPixels {
public:
    virtual ~ofBaseHasPixels() {}
    virtual unsigned char* getPixels() = 0;
};

class ofBaseImage : public ofBaseDraws, public ofBaseHasTexture, public ofBaseHasPixels {
public:
    virtual ~ofBaseImage() {}
};
