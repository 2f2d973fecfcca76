#version 110
// Draws the picture where the fixed-function pipeline would and hands its texture
// coordinate (texels on a rectangle texture, 0..1 on a 2D one) to the fragment shader.

void main()
{
    gl_TexCoord[0] = gl_MultiTexCoord0;
    gl_Position = ftransform();
}
