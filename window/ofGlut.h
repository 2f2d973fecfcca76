#pragma once
// GLUT for the window's own files: the GL headers first (see util/ofGL.h), then freeglut.
#include "util/ofGL.h"
#include <GL/freeglut.h>
