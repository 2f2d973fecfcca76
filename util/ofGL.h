#pragma once
// epoxy must come before any other GL header: it supplies the OpenGL 2.0 entry points and
// guards against the system gl.h that GLU pulls in. GLUT is the window's alone (window/ofGlut.h).
#include <epoxy/gl.h>
#include <GL/glu.h>
