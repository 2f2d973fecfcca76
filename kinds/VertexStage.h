#pragma once
#include "kinds/GlslSource.h"

#include <string>
#include <vector>

// The vertex stage the viewer gives a fragment shader of any version, and the rewrite that makes
// gl_FragCoord count the output's own pixels wherever and at whatever scale it is drawn.

// A vertex shader of `version` that places the 0..1 quad (`viewer_vertex`, matrix
// `viewer_mvp`) and writes each name of `coordinates` (vec2 outputs) with the 0..1 coordinate,
// (0,0) at the bottom-left; gl_TexCoord[0] too where the version has it and `texCoord` asks.
std::string viewerVertexStage(const GlslVersion& version, const std::vector<std::string>& coordinates,
                              bool texCoord);

// The name of the 0..1 coordinate that the fragment-coordinate rewrite reads, and the uniform
// with the output's size in pixels.
inline constexpr const char* kViewerCoord = "viewer_coord";
inline constexpr const char* kViewerSize = "viewer_size";

// Declarations for a fragment shader of `version` that uses gl_FragCoord, to go in its prelude.
std::string fragCoordPrelude(const GlslVersion& version);
// gl_FragCoord replaced by the output's own pixel coordinate (from kViewerCoord and
// kViewerSize); the source as it is when it does not use it.
std::string rewriteFragCoord(const std::string& source);
