"""Imports an FBX file into Blender and compares its armature and skinned mesh
with given joint and vertex positions.

Run by Blender itself, headless:

    blender -b --factory-startup --python-exit-code 1 \
        --python blender_fbx_check.py -- MODEL.fbx TRUTH [TOLERANCE]

Blender's own FBX importer reads the file into an empty scene (its settings,
axes and unit as the file declares them; the first key at Blender frame 1 +
key time times the scene's frame rate, the importer's default offset). The
scene must then hold exactly one armature and one mesh object that it deforms.

TRUTH is a text file written from the project's own data, in the project's
millimetres and Y-up axes:
    "FPS rate"                 the file's frame rate
    "SCALE metres"             Blender metres per project millimetre
    "T seconds"                starts one compared time (the file's key time)
    "J name x y z"             a joint's world position at that time
    "V x y z"                  the skinned mesh's vertices at that time, in
                               the order of the file's control points
A project point (x, y, z) is expected in Blender at (x, -z, y) times SCALE:
the fixed map of a Y-up file into Blender's Z-up scene. Every joint name must
be a bone of the armature (as written, or after the file's "name:" prefix);
its bone head in world space must lie within TOLERANCE millimetres (default
1.0), and so must every vertex of Blender's evaluated mesh.

Prints "ok <joints> <vertices> <worst mm>" and exits 0, or "fail: ..." lines
and exits 1; exits 2 on unreadable input or a failed import.
"""
import math
import sys
import traceback

import bpy


def fail(lines, code=1):
    for line in lines:
        print("fail: " + line)
    sys.stdout.flush()
    sys.exit(code)


def read_truth(path):
    fps = None
    scale = None
    times = []
    with open(path) as f:
        for raw in f:
            parts = raw.split()
            if not parts:
                continue
            tag = parts[0]
            if tag == "FPS":
                fps = float(parts[1])
            elif tag == "SCALE":
                scale = float(parts[1])
            elif tag == "T":
                times.append({"t": float(parts[1]), "joints": {}, "vertices": []})
            elif tag == "J" and times:
                times[-1]["joints"][parts[1]] = tuple(float(v) for v in parts[2:5])
            elif tag == "V" and times:
                times[-1]["vertices"].append(tuple(float(v) for v in parts[1:4]))
            else:
                raise ValueError("unexpected line: " + raw.strip())
    if fps is None or scale is None or not times:
        raise ValueError("FPS, SCALE and at least one T line are needed")
    return fps, scale, times


def to_blender(p, scale):
    x, y, z = p
    return (x * scale, -z * scale, y * scale)


def distance(a, b):
    return math.sqrt(sum((a[k] - b[k]) ** 2 for k in range(3)))


def main():
    argv = sys.argv[sys.argv.index("--") + 1:] if "--" in sys.argv else []
    if len(argv) < 2:
        fail(["usage: blender -b --python blender_fbx_check.py -- MODEL.fbx TRUTH [TOLERANCE]"], 2)
    model, truth_path = argv[0], argv[1]
    tolerance_mm = float(argv[2]) if len(argv) > 2 else 1.0
    try:
        fps, scale, times = read_truth(truth_path)
    except (OSError, ValueError) as e:
        fail(["truth file %s: %s" % (truth_path, e)], 2)

    bpy.ops.wm.read_factory_settings(use_empty=True)
    anim_offset = 1.0
    try:
        result = bpy.ops.import_scene.fbx(filepath=model, anim_offset=anim_offset)
    except Exception:
        fail(["Blender's FBX importer stopped:"] + traceback.format_exc().splitlines(), 2)
    if "FINISHED" not in result:
        fail(["Blender's FBX importer answered %s" % (result,)], 2)

    scene = bpy.context.scene
    problems = []
    real_fps = scene.render.fps / scene.render.fps_base
    if abs(real_fps - fps) > 1e-3:
        problems.append("the scene runs at %.6g frames per second, the file's rate is %.6g" % (real_fps, fps))

    armatures = [o for o in scene.objects if o.type == "ARMATURE"]
    if len(armatures) != 1:
        fail(["%d armatures in the scene: %s" % (len(armatures), [o.name for o in armatures])])
    armature = armatures[0]
    skinned = [o for o in scene.objects if o.type == "MESH" and
               any(m.type == "ARMATURE" and m.object == armature for m in o.modifiers)]
    if len(skinned) != 1:
        fail(["%d meshes deformed by the armature: %s" % (len(skinned), [o.name for o in skinned])])
    mesh_object = skinned[0]

    bones = {}
    for bone in armature.pose.bones:
        bones[bone.name] = bone
        if ":" in bone.name:
            bones.setdefault(bone.name.split(":", 1)[1], bone)

    worst = 0.0
    joints_checked = vertices_checked = 0
    for entry in times:
        # The importer keys the file's time t at Blender frame offset + t * fps,
        # with the scene's rounded rate.
        frame = anim_offset + entry["t"] * scene.render.fps
        whole = int(math.floor(frame + 1e-6))
        scene.frame_set(whole, subframe=max(0.0, frame - whole))
        depsgraph = bpy.context.evaluated_depsgraph_get()
        where = "at %.6g s (Blender frame %.4g)" % (entry["t"], frame)

        world = armature.matrix_world
        for name, p in sorted(entry["joints"].items()):
            bone = bones.get(name)
            if bone is None:
                problems.append("joint %s is no bone of the armature" % name)
                continue
            head = world @ bone.head
            d = distance(head, to_blender(p, scale)) / scale
            worst = max(worst, d)
            joints_checked += 1
            if d > tolerance_mm:
                problems.append("joint %s %s: head %s, expected %s (%.3f mm)" %
                                (name, where, tuple(round(v, 5) for v in head),
                                 tuple(round(v, 5) for v in to_blender(p, scale)), d))

        evaluated = mesh_object.evaluated_get(depsgraph)
        mesh = evaluated.to_mesh()
        try:
            expected = entry["vertices"]
            if len(mesh.vertices) != len(expected):
                problems.append("the mesh has %d vertices, the project's %d" % (len(mesh.vertices), len(expected)))
            else:
                m = evaluated.matrix_world
                bad = 0
                for k, v in enumerate(mesh.vertices):
                    d = distance(m @ v.co, to_blender(expected[k], scale)) / scale
                    worst = max(worst, d)
                    vertices_checked += 1
                    if d > tolerance_mm:
                        bad += 1
                        if bad <= 10:
                            problems.append("vertex %d %s lies %.3f mm from the project's" % (k, where, d))
                if bad > 10:
                    problems.append("%d vertices %s in all lie farther than %g mm" % (bad, where, tolerance_mm))
        finally:
            evaluated.to_mesh_clear()

    if problems:
        fail(problems + ["worst %.4g mm" % worst])
    print("ok %d %d %.4g" % (joints_checked, vertices_checked, worst))
    sys.stdout.flush()
    sys.exit(0)


main()
