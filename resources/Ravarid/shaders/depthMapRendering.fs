#version 130
// The distance from the camera (millimetres) between the near and the far
// distance mapped to 0..1 in every colour channel; nearer is darker, and
// what lies outside the range is clamped.
uniform float nearDistance;
uniform float farDistance;

in float cameraSpaceDepth;

void main()
{
    float d = clamp((cameraSpaceDepth - nearDistance) / max(farDistance - nearDistance, 1.0), 0.0, 1.0);
    gl_FragColor = vec4(d, d, d, 1.0);
}
