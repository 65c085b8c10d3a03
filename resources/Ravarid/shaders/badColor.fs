#version 130
#extension GL_ARB_texture_rectangle : enable
// Shows grey (colourless) pixels of a camera image as opaque red.
uniform sampler2DRect colorTexture;

in vec2 texCoord;

void main()
{
    vec4 c = texture2DRect(colorTexture, texCoord);
    if (abs(c.r - c.g) < 0.01 && abs(c.r - c.b) < 0.01)
        gl_FragColor = vec4(1.0, 0.0, 0.0, 1.0);
    else
        gl_FragColor = c;
}
