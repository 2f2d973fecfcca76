/*
 * Derives a 60-degree camera from the window size and loads it, or a flat projection that needs
 * none of those numbers, into the fixed-function matrices. Both setups replace the projection and
 * model-view matrices outright.
 */
#include "graphics/ofProjection.h"

#include "util/ofGL.h"

#include <cmath>

ofPixelProjection ofComputePixelProjection(int w, int h) {
    const float halfFov = 0.5235988f; // 30 degrees in radians, as a float
    ofPixelProjection p;
    // For h = 600 this is 300 / tan(30°), about 519.6, with near 51.96 and far 5196. h must not be
    // 0, since the aspect divides by it.
    p.eyeDistance = static_cast<float>((h * 0.5) / std::tan(static_cast<double>(halfFov)));
    p.nearDist = p.eyeDistance / 10.0f;
    p.farDist = p.eyeDistance * 10.0f;
    p.aspect = static_cast<float>(w) / static_cast<float>(h);
    return p;
}

void ofSetupScreenPerspective(int w, int h) {
    const ofPixelProjection p = ofComputePixelProjection(w, h);

    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(60, p.aspect, p.nearDist, p.farDist);

    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(w * 0.5, h * 0.5, p.eyeDistance, w * 0.5, h * 0.5, 0, 0, 1, 0);
    // The translation reaches a point first, then the flip: y becomes h - y, so y = 0 lands at the
    // top.
    glScalef(1, -1, 1);
    glTranslatef(0, static_cast<float>(-h), 0);
}

void ofSetupScreenOrtho(int w, int h) {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, w, h, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}
