#version 130
// Blinn-Phong lighting of untextured meshes with up to 30 materials.
struct Light {
    vec3 direction;
    vec3 color;
};
struct Material {
    vec3 ambient;
    vec3 diffuse;
    vec3 specular;
    float shininess;
};

uniform int numLights = 1;
uniform Light lights[2] = Light[2](Light(vec3(-0.707, 0.707, 0.0), vec3(3.0, 3.0, 3.0)),
                                   Light(vec3(0.707, 0.707, 0.0), vec3(3.0, 3.0, 3.0)));
uniform Material materials[30];
uniform float alpha = 1.0;

in vec2 textureCoordinate;
in vec3 cameraSpaceNormal;
in vec3 cameraSpaceVertexPosition;
flat in float materialIndex;

void main()
{
    Material m = materials[int(materialIndex)];
    vec3 v = normalize(-cameraSpaceVertexPosition);
    vec3 n = cameraSpaceNormal;
    vec3 luminance = m.ambient;
    for (int k = 0; k < numLights && k < 2; ++k) {
        vec3 l = normalize(mat3(gl_ModelViewMatrix) * lights[k].direction);
        float i = dot(l, n);
        if (i > 0.0) {
            // The specular colour enters squared.
            luminance += (m.diffuse + pow(max(dot(normalize(v + l), n), 0.0), m.shininess) * m.specular * m.specular)
                         * i * lights[k].color;
        }
    }
    gl_FragColor = vec4(luminance, alpha);
}
