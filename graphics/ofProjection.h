#pragma once

// The pixel projection shared by the window and offscreen export: one unit is one pixel.

// Numbers of the pixel projection for a w x h window, each rounded to single precision.
struct ofPixelProjection {
    float eyeDistance; // d: the camera distance at which one unit is one pixel
    float nearDist;
    float farDist;
    float aspect;
};
ofPixelProjection ofComputePixelProjection(int w, int h);

// Sets viewport-independent matrices so that in the plane z = 0 one unit is one pixel, (0, 0) is
// the top-left corner and y grows downward. Leaves the matrix mode at model-view.
void ofSetupScreenPerspective(int w, int h);

// The same mapping of the plane z = 0 (one unit one pixel, origin top-left, y down) as an
// orthographic projection, whose arithmetic puts texel coordinates on pixel centres without
// rounding: drawn through it at 1:1, a picture's 16-bit and float samples reach the shader
// unblended. Leaves the matrix mode at model-view.
void ofSetupScreenOrtho(int w, int h);
