"""Passes an FBX file through Blender as a user does: imports it with the
importer's defaults, exports the scene with the exporter's defaults, and writes
down what Blender's own scene holds of the character it exported.

Run by Blender itself, headless:

    blender -b --factory-startup --python-exit-code 2 \
        --python blender_fbx_roundtrip.py -- IN.fbx OUT.fbx DUMP SCALE SECONDS...

The import keys the file's first frame at Blender frame 1 (the importer's
default offset) and leaves the scene there; the export follows at once, from
that frame, as a user who imports and exports would. The scene must hold
exactly one armature and one mesh object that it deforms.

DUMP is a text file in the project's millimetres and Y-up axes: a Blender point
(x, y, z) is the project's (x, z, -y) / SCALE (SCALE: Blender metres per
project millimetre, the inverse of the fixed map of a Y-up file into Blender's
Z-up scene):
    "FPS rate"                    the scene's frame rate
    "R bone x y z"                a bone's head in the armature's rest, in world space
    "L bone x y z"                its tail there (where the export puts the
                                  end bone it adds to a chain's last bone)
    "T seconds"                   starts one of the asked times (the input file's key time)
    "J bone x y z"                the bone's head at that time
    "D bone m00 m01 ... m23"      the bone's deformation at that time: its posed
                                  world matrix times the inverse of its rest
                                  world matrix (rows of the 3 x 4 affine part)
    "V x y z"                     the evaluated (deformed) mesh's vertices, in
                                  the mesh's vertex order, which the export
                                  keeps as the order of its control points
Prints "ok <bones> <vertices>" and exits 0; "fail: ..." lines and exits 2 when
the import, the export or the scene is not as expected.
"""
import math
import sys
import traceback

import bpy
from mathutils import Matrix


def fail(lines):
    for line in lines:
        print("fail: " + line)
    sys.stdout.flush()
    sys.exit(2)


def main():
    argv = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
    if len(argv) < 4:
        fail(["usage: blender -b --python blender_fbx_roundtrip.py -- IN.fbx OUT.fbx DUMP SCALE SECONDS..."])
    source, exported, dump_path, scale = argv[0], argv[1], argv[2], float(argv[3])
    times = [float(t) for t in argv[4:]]

    bpy.ops.wm.read_factory_settings(use_empty=True)
    anim_offset = 1.0
    try:
        result = bpy.ops.import_scene.fbx(filepath=source, anim_offset=anim_offset)
    except Exception:
        fail(["Blender's FBX importer stopped:"] + traceback.format_exc().splitlines())
    if "FINISHED" not in result:
        fail(["Blender's FBX importer answered %s" % (result,)])
    try:
        result = bpy.ops.export_scene.fbx(filepath=exported)
    except Exception:
        fail(["Blender's FBX exporter stopped:"] + traceback.format_exc().splitlines())
    if "FINISHED" not in result:
        fail(["Blender's FBX exporter answered %s" % (result,)])

    scene = bpy.context.scene
    armatures = [o for o in scene.objects if o.type == "ARMATURE"]
    if len(armatures) != 1:
        fail(["%d armatures in the scene" % len(armatures)])
    armature = armatures[0]
    skinned = [o for o in scene.objects if o.type == "MESH" and
               any(m.type == "ARMATURE" and m.object == armature for m in o.modifiers)]
    if len(skinned) != 1:
        fail(["%d meshes deformed by the armature" % len(skinned)])
    mesh_object = skinned[0]

    # Project millimetres, Y up, to Blender's world, and back.
    to_blender = Matrix(((scale, 0, 0, 0), (0, 0, -scale, 0), (0, scale, 0, 0), (0, 0, 0, 1)))
    to_project = to_blender.inverted()

    def point(p):
        q = to_project @ p.to_4d()
        return "%.9g %.9g %.9g" % (q.x, q.y, q.z)

    lines = ["FPS %.9g" % (scene.render.fps / scene.render.fps_base)]
    world = armature.matrix_world
    for bone in armature.data.bones:
        lines.append("R %s %s" % (bone.name, point(world @ bone.head_local)))
        lines.append("L %s %s" % (bone.name, point(world @ bone.tail_local)))
    vertices = 0
    for t in times:
        # The importer keys the file's time t at Blender frame offset + t * fps.
        frame = anim_offset + t * scene.render.fps
        whole = int(math.floor(frame + 1e-6))
        scene.frame_set(whole, subframe=max(0.0, frame - whole))
        depsgraph = bpy.context.evaluated_depsgraph_get()
        lines.append("T %.9g" % t)
        world = armature.matrix_world
        for pose_bone in armature.pose.bones:
            lines.append("J %s %s" % (pose_bone.name, point(world @ pose_bone.head)))
            deformation = to_project @ (world @ pose_bone.matrix) @ (world @ pose_bone.bone.matrix_local).inverted() \
                @ to_blender
            values = " ".join("%.9g" % deformation[r][c] for r in range(3) for c in range(4))
            lines.append("D %s %s" % (pose_bone.name, values))
        evaluated = mesh_object.evaluated_get(depsgraph)
        mesh = evaluated.to_mesh()
        try:
            m = evaluated.matrix_world
            for v in mesh.vertices:
                lines.append("V %s" % point(m @ v.co))
            vertices = len(mesh.vertices)
        finally:
            evaluated.to_mesh_clear()
    with open(dump_path, "w") as f:
        f.write("\n".join(lines) + "\n")
    print("ok %d %d" % (len(armature.data.bones), vertices))
    sys.stdout.flush()
    sys.exit(0)


main()
