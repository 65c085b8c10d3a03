#version 130
// Meshes lit by their surroundings: the normal and the view ray travel in
// camera space to the fragment shader, which looks both up in the
// environment map.
out vec2 textureCoordinate;
out vec3 cameraSpaceNormal;
out vec3 cameraSpaceVertexPosition;
flat out float materialIndex;

void main()
{
    textureCoordinate = gl_MultiTexCoord0.xy;
    cameraSpaceNormal = normalize(mat3(gl_ModelViewMatrix) * gl_Normal);
    vec4 p = gl_ModelViewMatrix * gl_Vertex;
    cameraSpaceVertexPosition = p.xyz / p.w;
    materialIndex = gl_Color.r;
    gl_Position = ftransform();
}
