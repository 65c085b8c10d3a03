#version 130
// Textured meshes, unlit.
uniform sampler2D ourTexture;

in vec2 textureCoordinate;
in vec3 cameraSpaceNormal;
in vec3 cameraSpaceVertexPosition;
flat in float materialIndex;

void main()
{
    gl_FragColor = texture(ourTexture, textureCoordinate);
}
