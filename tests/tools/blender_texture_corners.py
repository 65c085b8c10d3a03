"""The colours Blender samples at the corners of a textured quad.

Run by Blender itself, headless:

    blender -b --factory-startup --python-exit-code 1 \
        --python blender_texture_corners.py -- import MODEL IMAGE
    blender -b --factory-startup --python-exit-code 1 \
        --python blender_texture_corners.py -- export MODEL IMAGE

"import" reads MODEL (.obj or .fbx) with Blender's own importer into an empty
scene; "export" builds a quad in Blender, one texture corner at each of its
corners, textured with IMAGE, and writes it to MODEL (.obj or .fbx) with
Blender's own exporter. Either way the scene's face corners are then sampled
as Blender samples a texture: the image of the corner's material (IMAGE when
the material has none), at pixel (floor(u W), floor(v H)) with row 0 at the
image's bottom.

Prints one line per face corner, "C X Z R G B U V": X is 1 for a corner on the
quad's right half and 0 on its left, Z is 1 on its upper half (Blender's Z is
up) and 0 on its lower, R G B the sampled colour in 0..255, U V the corner's
texture coordinate; then "ok <corners>". Exits 2 on a failed import or export.
"""
import os
import sys
import traceback

import bpy


def fail(message):
    print("fail: " + message)
    sys.stdout.flush()
    sys.exit(2)


def clear_scene():
    bpy.ops.wm.read_factory_settings(use_empty=True)


def build_quad(image_path):
    mesh = bpy.data.meshes.new("quad")
    # Blender's front view: x to the right, z up, the face towards -y.
    mesh.from_pydata([(0, 0, 0), (1, 0, 0), (1, 0, 1), (0, 0, 1)], [], [(0, 1, 2, 3)])
    mesh.update()
    layer = mesh.uv_layers.new(name="UVMap")
    image = bpy.data.images.load(image_path)
    w, h = image.size
    # Each corner at the centre of the image's corner texel, v up.
    lo_u, hi_u, lo_v, hi_v = 0.5 / w, 1 - 0.5 / w, 0.5 / h, 1 - 0.5 / h
    uv = {0: (lo_u, lo_v), 1: (hi_u, lo_v), 2: (hi_u, hi_v), 3: (lo_u, hi_v)}
    for loop in mesh.loops:
        layer.data[loop.index].uv = uv[loop.vertex_index]
    material = bpy.data.materials.new("textured")
    material.use_nodes = True
    nodes = material.node_tree.nodes
    tex = nodes.new("ShaderNodeTexImage")
    tex.image = image
    bsdf = nodes.get("Principled BSDF")
    material.node_tree.links.new(tex.outputs["Color"], bsdf.inputs["Base Color"])
    mesh.materials.append(material)
    obj = bpy.data.objects.new("quad", mesh)
    bpy.context.scene.collection.objects.link(obj)
    return obj


def material_image(obj, poly):
    slots = obj.material_slots
    if poly.material_index >= len(slots):
        return None
    material = slots[poly.material_index].material
    if not material or not material.use_nodes:
        return None
    for node in material.node_tree.nodes:
        if node.type == "TEX_IMAGE" and node.image and node.image.size[0] > 0:
            return node.image
    return None


def sample(image, u, v):
    w, h = image.size
    x = min(max(int(u * w), 0), w - 1)
    y = min(max(int(v * h), 0), h - 1)
    channels = image.channels
    pixels = image.pixels
    base = (y * w + x) * channels
    return tuple(int(round(pixels[base + k] * 255)) for k in range(3))


def corners(fallback_path):
    fallback = None
    lines = []
    objects = [o for o in bpy.context.scene.objects if o.type == "MESH"]
    if not objects:
        fail("no mesh in the scene")
    points = []
    for obj in objects:
        for vert in obj.data.vertices:
            points.append(obj.matrix_world @ vert.co)
    mid_x = (min(p.x for p in points) + max(p.x for p in points)) / 2
    mid_z = (min(p.z for p in points) + max(p.z for p in points)) / 2
    for obj in objects:
        mesh = obj.data
        layer = mesh.uv_layers.active
        if layer is None:
            fail("mesh %s has no texture coordinates" % obj.name)
        for poly in mesh.polygons:
            image = material_image(obj, poly)
            if image is None:
                if fallback is None:
                    fallback = bpy.data.images.load(fallback_path)
                image = fallback
            for li in poly.loop_indices:
                p = obj.matrix_world @ mesh.vertices[mesh.loops[li].vertex_index].co
                u, v = layer.data[li].uv
                r, g, b = sample(image, u, v)
                lines.append("C %d %d %d %d %d %.6f %.6f" % (p.x > mid_x, p.z > mid_z, r, g, b, u, v))
    return lines


def main():
    args = sys.argv[sys.argv.index("--") + 1:]
    mode, model, image = args[0], args[1], args[2]
    ext = os.path.splitext(model)[1].lower()
    clear_scene()
    if mode == "import":
        if ext == ".obj":
            if hasattr(bpy.ops.wm, "obj_import"):
                bpy.ops.wm.obj_import(filepath=model)
            else:
                bpy.ops.import_scene.obj(filepath=model)
        else:
            bpy.ops.import_scene.fbx(filepath=model)
    elif mode == "export":
        build_quad(image)
        if ext == ".obj":
            if hasattr(bpy.ops.wm, "obj_export"):
                bpy.ops.wm.obj_export(filepath=model, path_mode="ABSOLUTE")
            else:
                bpy.ops.export_scene.obj(filepath=model, path_mode="ABSOLUTE")
        else:
            bpy.ops.export_scene.fbx(filepath=model, path_mode="ABSOLUTE")
    else:
        fail("unknown mode " + mode)
    lines = corners(image)
    for line in lines:
        print(line)
    print("ok %d" % len(lines))
    sys.stdout.flush()


try:
    main()
except SystemExit:
    raise
except Exception:
    traceback.print_exc()
    fail("exception")
