#version 130
// Bones: one fixed light seen from both sides, bright enough that no side is dark.
uniform vec4 color;

in vec2 textureCoordinate;
in vec3 cameraSpaceNormal;
in vec3 cameraSpaceVertexPosition;
flat in float materialIndex;

void main()
{
    vec3 l = normalize(mat3(gl_ModelViewMatrix) * vec3(0.707, -0.707, 0.0));
    float illuminance = abs(dot(l, cameraSpaceNormal));
    gl_FragColor = vec4(color.rgb * (illuminance * 0.5 + 0.7), color.a);
}
