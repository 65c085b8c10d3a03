#version 130
// Image-based lighting: the diffuse light is the environment map's blurred
// colour around the normal (a coarse mip level), the highlight its sharp
// colour along the reflected view ray, weighted by the reflectivity.
uniform samplerCube environment;
uniform vec4 color;
uniform float reflectivity;
uniform float diffuseLevel;

in vec2 textureCoordinate;
in vec3 cameraSpaceNormal;
in vec3 cameraSpaceVertexPosition;
flat in float materialIndex;

void main()
{
    vec3 n = normalize(cameraSpaceNormal);
    vec3 v = normalize(-cameraSpaceVertexPosition);
    vec3 r = reflect(-v, n);
    vec3 diffuse = textureLod(environment, n, diffuseLevel).rgb;
    vec3 specular = texture(environment, r).rgb;
    gl_FragColor = vec4(color.rgb * diffuse + reflectivity * specular, color.a);
}
