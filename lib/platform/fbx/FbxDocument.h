#pragma once
// The object layer of an FBX 7 file: the records under "Objects" as objects
// with an id, a "Name::Class" name and a sub-class, their typed Properties70
// (with the defaults of the "Definitions" templates), and the "Connections"
// between them: "OO" (object to object) and "OP" (object to a property of an
// object). The model hierarchy built from the OO connections between models is
// a tree: a model with two parent models or a cycle of models refuses the file.
//
// DocumentBuilder is the writing side: it assembles objects, properties and
// connections and the standard top-level sections into a File that
// FbxFormat's writers turn into binary or ASCII.
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/fbx/FbxFormat.h"

namespace fbx {

constexpr size_t MAX_OBJECTS = size_t(1) << 24;

// One "P" entry of a Properties70 block.
struct Property {
    std::string name;
    std::string type;
    std::string label;
    std::string flags;
    std::vector<Value> values;

    double number(size_t k = 0, double fallback = 0.0) const {
        return k < values.size() && values[k].isNumber() ? values[k].toDouble() : fallback;
    }
    std::string text() const { return !values.empty() && values[0].isString() ? values[0].s : std::string(); }
};

struct Object;

struct Connection {
    bool toProperty = false;
    int64_t child = 0;
    int64_t parent = 0;
    std::string property;
};

struct Object {
    int64_t id = 0;
    // The record's name under "Objects": "Model", "Geometry", "NodeAttribute" ...
    std::string kind;
    std::string name;
    std::string className;
    std::string subClass;
    const Record* record = nullptr;
    std::vector<Property> properties;
    // The "Definitions" template of this kind, or null.
    const std::vector<Property>* defaults = nullptr;
    // Connections where this object is the child (source) or the parent (destination).
    std::vector<const Connection*> up;
    std::vector<const Connection*> down;

    // Own property, else the template's, else null.
    const Property* prop(const std::string& propName) const;
    double number(const std::string& propName, double fallback = 0.0) const;
    int64_t integer(const std::string& propName, int64_t fallback = 0) const;
    std::string text(const std::string& propName, const std::string& fallback = std::string()) const;
    // Three numbers of a vector property.
    void vector3(const std::string& propName, double out[3], double x = 0, double y = 0, double z = 0) const;
    // A direct child record of the object's record, or null.
    const Record* child(const std::string& recordName) const { return record ? record->child(recordName) : nullptr; }
};

class Document {
public:
    Document();
    ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // Builds the object layer over file (taken over). False with a message when
    // the file is malformed at this level.
    bool build(File file, std::string& error);

    const File& file() const { return file_; }
    uint32_t version() const { return file_.version; }
    const std::vector<std::unique_ptr<Object>>& objects() const { return objects_; }
    const std::vector<Connection>& connections() const { return connections_; }
    const Object* object(int64_t id) const;
    // The "GlobalSettings" properties (empty object when the file has none).
    const Object& globalSettings() const { return globals_; }

    // Objects connected below obj (its sources), optionally of one kind and
    // (OP only) to one property.
    std::vector<const Object*> sources(const Object& obj, const char* kind = nullptr,
                                       const char* property = nullptr) const;
    // Objects obj is connected to (its destinations), optionally of one kind.
    std::vector<const Object*> destinations(const Object& obj, const char* kind = nullptr) const;
    // The parent model of a model, or null for a model under the scene root.
    const Object* parentModel(const Object& model) const;

private:
    File file_;
    std::vector<std::unique_ptr<Object>> objects_;
    std::unordered_map<int64_t, Object*> byId_;
    std::vector<Connection> connections_;
    std::unordered_map<std::string, std::vector<Property>> templates_;
    std::unordered_map<const Object*, const Object*> parents_;
    Object globals_;
    Object globalsTemplateHolder_;
};

void readProperties70(const Record* block, std::vector<Property>& out);

// Writing side.
class DocumentBuilder {
public:
    explicit DocumentBuilder(uint32_t version = 7400);

    // A new object record under "Objects"; its id is returned through id. The
    // reference stays valid until the next addObject; object() finds it again.
    Record& addObject(const std::string& kind, const std::string& name, const std::string& className,
                      const std::string& subClass, int64_t& id);
    // Appends a "P" entry to the record's Properties70 block (created on first use).
    static void addProperty(Record& object, const std::string& name, const std::string& type,
                            const std::string& label, const std::string& flags, std::vector<Value> values);
    static void addNumber(Record& object, const std::string& name, const std::string& type, double v,
                          const std::string& flags = std::string());
    static void addInteger(Record& object, const std::string& name, const std::string& type, int64_t v,
                           const std::string& flags = std::string());
    static void addVector(Record& object, const std::string& name, const std::string& type, double x, double y,
                          double z, const std::string& flags = std::string());
    static void addText(Record& object, const std::string& name, const std::string& text);
    Record* object(int64_t id);
    void connect(int64_t child, int64_t parent);
    void connectProperty(int64_t child, int64_t parent, const std::string& property);
    // A property of GlobalSettings.
    void setGlobal(const std::string& name, const std::string& type, std::vector<Value> values);
    void setAxes(int upAxis, int upSign, int frontAxis, int frontSign, int coordAxis, int coordSign);
    void setUnitScale(double centimetresPerUnit);
    void setTimeMode(int mode, double customFrameRate);

    // The complete file: header, global settings, definitions (object counts),
    // objects and connections.
    File finish(bool binary) const;
    // The same, taking the objects and connections over instead of copying
    // them; the builder is left without objects.
    File release(bool binary);

private:
    File assemble(bool binary, Record objects, Record connections) const;

    uint32_t version_;
    int64_t nextId_ = 1000000;
    Record objects_{"Objects"};
    std::unordered_map<int64_t, size_t> index_;
    Record connections_{"Connections"};
    std::vector<Property> globals_;
};

} // namespace fbx
