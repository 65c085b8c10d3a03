#version 130
// Mesh and bone vertices over the fixed-function state: the material index
// travels in the red channel of the vertex colour.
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
