#version 130
// Depth maps: the distance of each vertex in front of the camera travels to
// the fragment shader, which writes it as a grey value.
out float cameraSpaceDepth;

void main()
{
    vec4 p = gl_ModelViewMatrix * gl_Vertex;
    cameraSpaceDepth = -p.z / p.w;
    gl_Position = ftransform();
}
