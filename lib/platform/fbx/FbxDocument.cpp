/*
 * Turns a parsed record tree into linked objects for reading, and builds such a tree for writing.
 * Document::build takes ownership of the File and derives property templates, objects, connections
 * and the model tree from it, in that order, since each stage uses the earlier ones; the lookups
 * then only follow pointers into that state. DocumentBuilder works the other way: it collects
 * object and connection records under ids it hands out, and finish or release wraps them with the
 * header, settings and definitions.
 */
#include "platform/fbx/FbxDocument.h"

#include <cstdio>
#include <map>
#include <set>

namespace fbx {

namespace {

// Anything but a string reads as empty, so a property whose type, label or flags hold another kind
// of value is still kept.
std::string valueText(const Value& v) { return v.isString() ? v.s : std::string(); }

// A number of a record as a message shows it.
std::string numberText(const Value& v) {
    if (!v.isReal()) return std::to_string(v.i);
    char text[32];
    // %g gives at most six significant digits, so even the longest results, such as -1.23457e+308,
    // fit the buffer.
    std::snprintf(text, sizeof text, "%g", v.d);
    return text;
}

// The second type label that files of other tools give a property of each
// type; readers (Blender's importer among them) refuse a number or an integer
// whose label is missing. Types not listed here carry an empty label.
std::string labelOfType(const std::string& type) {
    static const struct {
        const char* type;
        const char* label;
    } labels[] = {{"int", "Integer"}, {"double", "Number"}, {"Vector3D", "Vector"},
                  {"KTime", "Time"},  {"ColorRGB", "Color"}};
    for (const auto& l : labels)
        if (type == l.type) return l.label;
    return std::string();
}

// The first entry of a name wins; later duplicates stay in the list but are not found by name.
const Property* findIn(const std::vector<Property>& list, const std::string& name) {
    for (const Property& p : list)
        if (p.name == name) return &p;
    return nullptr;
}

} // namespace

// Appends to out instead of replacing it, and accepts a null block, so callers can pass the result
// of child() unchecked.
void readProperties70(const Record* block, std::vector<Property>& out) {
    if (!block) return;
    out.reserve(out.size() + block->children.size());
    for (const Record& p : block->children) {
        // The four leading values are name, type, label and flags. A record with exactly four is
        // kept as a property without values, which is why the getters check for emptiness.
        if (p.name != "P" || p.values.size() < 4 || !p.values[0].isString()) continue;
        Property prop;
        prop.name = p.values[0].s;
        prop.type = valueText(p.values[1]);
        prop.label = valueText(p.values[2]);
        prop.flags = valueText(p.values[3]);
        // Everything after the flags is payload: a P record of seven values gives a property with
        // three, numbered from 0.
        prop.values.assign(p.values.begin() + 4, p.values.end());
        out.push_back(std::move(prop));
    }
}

// The object's own property hides the template's of the same name entirely. If its value then
// turns out to be unusable, the getters return the caller's fallback, not the template's value.
const Property* Object::prop(const std::string& propName) const {
    if (const Property* p = findIn(properties, propName)) return p;
    return defaults ? findIn(*defaults, propName) : nullptr;
}

double Object::number(const std::string& propName, double fallback) const {
    const Property* p = prop(propName);
    return p ? p->number(0, fallback) : fallback;
}

// Stricter than number(): a missing property, an empty one, a value that is not a number or one
// that holdsInt refuses all give the fallback, so nothing is rounded silently.
int64_t Object::integer(const std::string& propName, int64_t fallback) const {
    const Property* p = prop(propName);
    if (!p || p->values.empty() || !p->values[0].isNumber() || !p->values[0].holdsInt()) return fallback;
    return p->values[0].toInt();
}

std::string Object::text(const std::string& propName, const std::string& fallback) const {
    const Property* p = prop(propName);
    return p && !p->values.empty() && p->values[0].isString() ? p->values[0].s : fallback;
}

// Each component has its own fallback, and all three of out are written even when the property is
// missing.
void Object::vector3(const std::string& propName, double out[3], double x, double y, double z) const {
    const Property* p = prop(propName);
    out[0] = p ? p->number(0, x) : x;
    out[1] = p ? p->number(1, y) : y;
    out[2] = p ? p->number(2, z) : z;
}

Document::Document() = default;
Document::~Document() = default;

// Returns false with error set at the first contradiction in ids or model parents, while records
// of an unexpected shape are skipped without a word. After false, what was read so far stays in
// place until the next build, so the content is only complete after true.
bool Document::build(File file, std::string& error) {
    file_ = std::move(file);
    // Everything derived from the previous file is dropped here, because the objects hold pointers
    // into its records, templates and connections.
    objects_.clear();
    byId_.clear();
    connections_.clear();
    templates_.clear();
    parents_.clear();
    globals_ = Object();

    if (const Record* defs = file_.find("Definitions")) {
        for (const Record& type : defs->children) {
            if (type.name != "ObjectType" || type.values.empty() || !type.values[0].isString()) continue;
            const Record* tmpl = type.child("PropertyTemplate");
            if (!tmpl) continue;
            std::vector<Property>& list = templates_[type.values[0].s];
            // When a type is defined more than once, the first definition that yields properties
            // is kept; a later one does not add to it.
            if (list.empty()) readProperties70(tmpl->child("Properties70"), list);
        }
    }

    if (const Record* gs = file_.find("GlobalSettings")) {
        globals_.kind = "GlobalSettings";
        globals_.record = gs;
        readProperties70(gs->child("Properties70"), globals_.properties);
    }

    if (const Record* objects = file_.find("Objects")) {
        // Counts all child records, including those skipped below, so the limit is checked before
        // any memory is reserved for them.
        if (objects->children.size() > MAX_OBJECTS) {
            error = "more than 2^24 objects";
            return false;
        }
        objects_.reserve(objects->children.size());
        for (const Record& r : objects->children) {
            // A record without a numeric id and a string name is not taken for an object. A
            // numeric id that is no integer fails the build instead, since connections could not
            // refer to it reliably.
            if (r.values.size() < 2 || !r.values[0].isNumber() || !r.values[1].isString()) continue;
            if (!r.values[0].holdsInt()) {
                std::string name, className;
                splitObjectName(r.values[1].s, name, className);
                error = "object record '" + r.name + "' named '" + name + "' has an id that is not an integer (" +
                        numberText(r.values[0]) + ")";
                return false;
            }
            auto obj = std::make_unique<Object>();
            obj->id = r.values[0].toInt();
            obj->kind = r.name;
            splitObjectName(r.values[1].s, obj->name, obj->className);
            if (r.values.size() > 2) obj->subClass = valueText(r.values[2]);
            obj->record = &r;
            readProperties70(r.child("Properties70"), obj->properties);
            // The templates are complete by now, so the address taken here is of a finished list.
            // Types without a template leave defaults as it was, and prop() then looks no further
            // than the object's own list.
            auto t = templates_.find(r.name);
            if (t != templates_.end()) obj->defaults = &t->second;
            // Id 0 stands for the root, which has no object record. As it never enters byId_, a
            // connection to 0 finds no object.
            if (obj->id == 0) {
                error = "object '" + obj->name + "' uses the scene root's id 0";
                return false;
            }
            // byId_ holds plain pointers while objects_ owns the objects; they stay valid as
            // objects_ grows because each object has its own allocation. A refused duplicate
            // leaves no pointer behind.
            if (!byId_.emplace(obj->id, obj.get()).second) {
                error = "two objects share the id " + std::to_string(obj->id);
                return false;
            }
            objects_.push_back(std::move(obj));
        }
    }

    if (const Record* conns = file_.find("Connections")) {
        connections_.reserve(conns->children.size());
        for (const Record& c : conns->children) {
            if (c.name != "C" || c.values.size() < 3 || !c.values[0].isString() || !c.values[1].isNumber() ||
                !c.values[2].isNumber())
                continue;
            Connection conn;
            conn.toProperty = c.values[0].s == "OP";
            // Only object to object (OO) and object to property (OP) links are kept; other kinds
            // are skipped before their ids are examined.
            if (!conn.toProperty && c.values[0].s != "OO") continue;
            if (!c.values[1].holdsInt() || !c.values[2].holdsInt()) {
                error = "connection record 'C' links ids that are not integers (" + numberText(c.values[1]) + ", " +
                        numberText(c.values[2]) + ")";
                return false;
            }
            conn.child = c.values[1].toInt();
            conn.parent = c.values[2].toInt();
            if (conn.toProperty) {
                // An OP link without a property name is dropped, but only after its ids have
                // passed the check above, so bad ids fail the build even here.
                if (c.values.size() < 4 || !c.values[3].isString()) continue;
                conn.property = c.values[3].s;
            }
            connections_.push_back(std::move(conn));
        }
    }
    // The lists do not move from here on, so the objects may point into them.
    for (const Connection& c : connections_) {
        auto child = byId_.find(c.child);
        auto parent = byId_.find(c.parent);
        // Either end may be unknown. A model linked to the root 0 gets the connection in its up
        // list, and no down list receives it; the lookups skip such ends again through object().
        if (child != byId_.end()) child->second->up.push_back(&c);
        if (parent != byId_.end()) parent->second->down.push_back(&c);
    }

    // The model tree.
    for (const auto& obj : objects_) {
        if (obj->kind != "Model") continue;
        const Object* parent = nullptr;
        for (const Connection* c : obj->up) {
            // Only OO links between two models make a parent, so a model that also drives a
            // property of another model does not become its child.
            if (c->toProperty) continue;
            const Object* p = object(c->parent);
            if (!p || p->kind != "Model") continue;
            // The same parent named by two connections is accepted; only a different second one is
            // an error. A model linked just to the root gets no entry in parents_.
            if (parent && parent != p) {
                error = "model '" + obj->name + "' has two parents";
                return false;
            }
            parent = p;
        }
        if (parent) parents_[obj.get()] = parent;
    }
    for (const auto& entry : parents_) {
        // Walks up from each model that has a parent. With A under B and B under A, seen starts as
        // {A}, B is added, and then A is refused, which reports the cycle. A model that is its own
        // parent is refused at the first step. Code that climbs with parentModel() relies on this
        // to come to an end.
        std::set<const Object*> seen{entry.first};
        for (const Object* p = entry.second; p;) {
            if (!seen.insert(p).second) {
                error = "the models around '" + entry.first->name + "' form a cycle";
                return false;
            }
            auto next = parents_.find(p);
            p = next == parents_.end() ? nullptr : next->second;
        }
    }
    return true;
}

const Object* Document::object(int64_t id) const {
    auto it = byId_.find(id);
    return it == byId_.end() ? nullptr : it->second;
}

// Results follow the order of the connection records, and an object linked twice appears twice. A
// null kind accepts every kind; a null property accepts OO and OP links alike, while a given one
// accepts only OP links to that property.
std::vector<const Object*> Document::sources(const Object& obj, const char* kind, const char* property) const {
    std::vector<const Object*> out;
    for (const Connection* c : obj.down) {
        if (property && (!c->toProperty || c->property != property)) continue;
        const Object* o = object(c->child);
        if (!o || (kind && o->kind != kind)) continue;
        out.push_back(o);
    }
    return out;
}

std::vector<const Object*> Document::destinations(const Object& obj, const char* kind) const {
    std::vector<const Object*> out;
    for (const Connection* c : obj.up) {
        const Object* o = object(c->parent);
        if (!o || (kind && o->kind != kind)) continue;
        out.push_back(o);
    }
    return out;
}

const Object* Document::parentModel(const Object& model) const {
    auto it = parents_.find(&model);
    return it == parents_.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------- building

DocumentBuilder::DocumentBuilder(uint32_t version) : version_(version) {
    setAxes(1, 1, 2, 1, 0, 1);
    setUnitScale(1.0);
    setTimeMode(0, -1.0);
}

Record& DocumentBuilder::addObject(const std::string& kind, const std::string& name, const std::string& className,
                                   const std::string& subClass, int64_t& id) {
    id = nextId_++;
    // Taken before the add, so it is the position the new record will get. A position stays right
    // when the list grows, where a stored address might not.
    index_[id] = objects_.children.size();
    Record& r = objects_.add(kind);
    r.values.push_back(Value::makeInt(id));
    r.values.push_back(Value::makeString(objectName(name, className)));
    r.values.push_back(Value::makeString(subClass));
    return r;
}

void DocumentBuilder::addProperty(Record& object, const std::string& name, const std::string& type,
                                  const std::string& label, const std::string& flags, std::vector<Value> values) {
    // The Properties70 block is created with the first property, so an object without properties
    // has none. The value order matches what readProperties70 expects.
    Record* block = object.child("Properties70");
    if (!block) block = &object.add("Properties70");
    Record& p = block->add("P");
    p.values.push_back(Value::makeString(name));
    p.values.push_back(Value::makeString(type));
    p.values.push_back(Value::makeString(label));
    p.values.push_back(Value::makeString(flags));
    for (Value& v : values) p.values.push_back(std::move(v));
}

void DocumentBuilder::addNumber(Record& object, const std::string& name, const std::string& type, double v,
                                const std::string& flags) {
    addProperty(object, name, type, labelOfType(type), flags, {Value::makeDouble(v)});
}

void DocumentBuilder::addInteger(Record& object, const std::string& name, const std::string& type, int64_t v,
                                 const std::string& flags) {
    // The 'I' code is passed for property integers, whereas ids go through makeInt without one.
    addProperty(object, name, type, labelOfType(type), flags, {Value::makeInt(v, 'I')});
}

void DocumentBuilder::addVector(Record& object, const std::string& name, const std::string& type, double x, double y,
                                double z, const std::string& flags) {
    addProperty(object, name, type, labelOfType(type), flags,
                {Value::makeDouble(x), Value::makeDouble(y), Value::makeDouble(z)});
}

void DocumentBuilder::addText(Record& object, const std::string& name, const std::string& text) {
    addProperty(object, name, "KString", "", "", {Value::makeString(text)});
}

Record* DocumentBuilder::object(int64_t id) {
    auto it = index_.find(id);
    return it == index_.end() ? nullptr : &objects_.children[it->second];
}

// The child comes first, in the same order in which Document::build reads the ids back.
void DocumentBuilder::connect(int64_t child, int64_t parent) {
    Record& c = connections_.add("C");
    c.values = {Value::makeString("OO"), Value::makeInt(child), Value::makeInt(parent)};
}

void DocumentBuilder::connectProperty(int64_t child, int64_t parent, const std::string& property) {
    Record& c = connections_.add("C");
    c.values = {Value::makeString("OP"), Value::makeInt(child), Value::makeInt(parent), Value::makeString(property)};
}

void DocumentBuilder::setGlobal(const std::string& name, const std::string& type, std::vector<Value> values) {
    // Replaces an entry of the same name in place, so a name is written once and keeps its first
    // position. Its flags are left alone.
    for (Property& p : globals_)
        if (p.name == name) {
            p.type = type;
            p.label = labelOfType(type);
            p.values = std::move(values);
            return;
        }
    Property p;
    p.name = name;
    p.type = type;
    p.label = labelOfType(type);
    p.values = std::move(values);
    globals_.push_back(std::move(p));
}

void DocumentBuilder::setAxes(int upAxis, int upSign, int frontAxis, int frontSign, int coordAxis, int coordSign) {
    setGlobal("UpAxis", "int", {Value::makeInt(upAxis, 'I')});
    setGlobal("UpAxisSign", "int", {Value::makeInt(upSign, 'I')});
    setGlobal("FrontAxis", "int", {Value::makeInt(frontAxis, 'I')});
    setGlobal("FrontAxisSign", "int", {Value::makeInt(frontSign, 'I')});
    setGlobal("CoordAxis", "int", {Value::makeInt(coordAxis, 'I')});
    setGlobal("CoordAxisSign", "int", {Value::makeInt(coordSign, 'I')});
    // The Original entries repeat the values of the same call, so they always agree with the
    // current ones.
    setGlobal("OriginalUpAxis", "int", {Value::makeInt(upAxis, 'I')});
    setGlobal("OriginalUpAxisSign", "int", {Value::makeInt(upSign, 'I')});
}

void DocumentBuilder::setUnitScale(double centimetresPerUnit) {
    setGlobal("UnitScaleFactor", "double", {Value::makeDouble(centimetresPerUnit)});
    setGlobal("OriginalUnitScaleFactor", "double", {Value::makeDouble(centimetresPerUnit)});
}

void DocumentBuilder::setTimeMode(int mode, double customFrameRate) {
    setGlobal("TimeMode", "enum", {Value::makeInt(mode, 'I')});
    setGlobal("CustomFrameRate", "double", {Value::makeDouble(customFrameRate)});
}

// Copies both lists and leaves the builder as it was, so it can be extended and finished again;
// release() avoids that copy for large scenes.
File DocumentBuilder::finish(bool binary) const { return assemble(binary, Record(objects_), Record(connections_)); }

File DocumentBuilder::release(bool binary) {
    File f = assemble(binary, std::move(objects_), std::move(connections_));
    // Moved-from records have no dependable content, so both lists start afresh. The index goes
    // too, as its positions belong to the released list. The globals and nextId_ stay, so ids are
    // not handed out twice.
    objects_ = Record("Objects");
    connections_ = Record("Connections");
    index_.clear();
    return f;
}

File DocumentBuilder::assemble(bool binary, Record objects, Record connections) const {
    File f;
    f.version = version_;
    f.binary = binary;

    // References into f.records are used only until the next top-level record is appended, in case
    // appending moves the earlier ones.
    Record& header = f.records.emplace_back("FBXHeaderExtension");
    header.add("FBXHeaderVersion").values = {Value::makeInt(1003, 'I')};
    header.add("FBXVersion").values = {Value::makeInt(version_, 'I')};
    header.add("Creator").values = {Value::makeString("OrvantiViewer")};

    Record& gs = f.records.emplace_back("GlobalSettings");
    gs.add("Version").values = {Value::makeInt(1000, 'I')};
    Record& gp = gs.add("Properties70");
    for (const Property& p : globals_) {
        Record& r = gp.add("P");
        r.values = {Value::makeString(p.name), Value::makeString(p.type), Value::makeString(p.label),
                    Value::makeString(p.flags)};
        for (const Value& v : p.values) r.values.push_back(v);
    }

    Record& docs = f.records.emplace_back("Documents");
    docs.add("Count").values = {Value::makeInt(1, 'I')};
    Record& doc = docs.add("Document");
    // nextId_ + 1 lies above every id addObject has handed out, so the document's own id meets
    // none of them.
    doc.values = {Value::makeInt(nextId_ + 1), Value::makeString(objectName("Scene", "Scene")),
                  Value::makeString("Scene")};
    doc.add("RootNode").values = {Value::makeInt(0)};

    f.records.emplace_back("References");

    Record& defs = f.records.emplace_back("Definitions");
    defs.add("Version").values = {Value::makeInt(100, 'I')};
    std::map<std::string, int> counts;
    // The counting has to come before objects is moved into the file below.
    for (const Record& r : objects.children) ++counts[r.name];
    // Starts at 1 for GlobalSettings, which is not among the objects: two Model records and one
    // Geometry give a total of 4.
    int total = 1;
    for (const auto& c : counts) total += c.second;
    defs.add("Count").values = {Value::makeInt(total, 'I')};
    Record& globalType = defs.add("ObjectType");
    globalType.values = {Value::makeString("GlobalSettings")};
    globalType.add("Count").values = {Value::makeInt(1, 'I')};
    // The map sorts the types by name, whatever order they were added in. No PropertyTemplate is
    // written, so objects read back through Document get no defaults from these entries.
    for (const auto& c : counts) {
        Record& t = defs.add("ObjectType");
        t.values = {Value::makeString(c.first)};
        t.add("Count").values = {Value::makeInt(c.second, 'I')};
    }

    f.records.push_back(std::move(objects));
    f.records.push_back(std::move(connections));
    return f;
}

} // namespace fbx
