#pragma once

class ofTexture;

// Puts a w x h picture of 8-bit RGB pixels into a texture allocated as GL_RGBA (at least that
// large), band by band through a small buffer of rows widened to RGBA: the driver copies those
// as they are, three times faster than it converts RGB rows itself. Needs the GL context.
void ofLoadRgbAsRgba(ofTexture& texture, const unsigned char* rgb, int w, int h);
