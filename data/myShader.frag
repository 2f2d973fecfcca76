#version 110
// Brightness and contrast: each colour channel is stretched around mid-grey by `contrast`
// and then shifted by `brightness`. At contrast 1.0 and brightness 0.0 the picture is
// unchanged. Alpha is passed through.
//
// The picture is a rectangle texture (texel coordinates) when the driver has
// GL_ARB_texture_rectangle, otherwise a 2D texture (0..1 coordinates); the preprocessor
// picks the matching sampler. No sampler uniform is set, so `picture` reads texture unit 0.

#ifdef GL_ARB_texture_rectangle
#extension GL_ARB_texture_rectangle : enable
uniform sampler2DRect picture;
vec4 samplePicture(vec2 st) { return texture2DRect(picture, st); }
#else
uniform sampler2D picture;
vec4 samplePicture(vec2 st) { return texture2D(picture, st); }
#endif

uniform float contrast;
uniform float brightness;

void main()
{
    vec4 c = samplePicture(gl_TexCoord[0].st);
    gl_FragColor = vec4((c.rgb - 0.5) * contrast + 0.5 + brightness, c.a);
}
