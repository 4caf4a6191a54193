/*
 * Turns object trees into an in-memory Node tree and back, with JSON as the stored form. FromJson
 * parses and checks a document, FromSceneObject captures a live tree, ToJson writes the nodes out,
 * and Instantiate builds new scene objects from them. Parsing is strict and stops at the first
 * problem, whereas building logs a bad component and carries on. Instantiating reads the Node tree
 * without changing it, so one prefab can be instantiated repeatedly.
 */
#include "engine/Prefab.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "engine/Behaviour.h"
#include "engine/ComponentRegistry.h"
#include "engine/Log.h"
#include "engine/SceneObject.h"

namespace engine {

using nlohmann::json;

namespace {
constexpr int kFormatVersion = 1;
constexpr int kMaxDepth = 512;  // deeper trees are refused with an error, not cut
}  // namespace

// The initial values stand in for keys absent from a document, and NodeJson omits "active", "tag"
// and "layer" when they equal them. Change a default in both places, or trees saved without the
// key will load differently.
struct Prefab::Node {
    struct Comp {
        std::string type;
        bool bEnabled = true;
        json properties = json::object();
    };
    std::string name = "GameObject";
    bool bActive = true;
    std::string tag = "Untagged";
    int layer = 0;
    Transform transform;
    std::vector<Comp> components;
    std::vector<Node> children;
};

namespace {

using Node = Prefab::Node;

// The Parse methods and CheckProperties return false with the error text set, and callers pass
// that straight up, so the text describes the first problem met. ReadVector sets no text; its
// caller knows which key was wrong.
struct Parser {
    std::string error;

    bool Fail(const std::string& where, const std::string& what) {
        error = where + ": " + what;
        return false;
    }

    bool ReadVector(const json& v, Vector3& out) {
        if (!v.is_array() || v.size() != 3) return false;
        // Elements are checked before conversion because get<float> throws on a string, for
        // example, and parsing runs outside the try block in FromJson. It also leaves the target
        // untouched on failure.
        for (auto& e : v)
            if (!e.is_number()) return false;
        out = {v[0].get<float>(), v[1].get<float>(), v[2].get<float>()};
        return true;
    }

    // Checks a component's settings against its class when the class is known here: wrong
    // types and unknown keys are refused. Classes registered later are checked when
    // instantiated.
    bool CheckProperties(const Node::Comp& comp, const std::string& where) {
        // The probe is a throwaway instance, used only to let the class read its own settings.
        // Creating a component must therefore be harmless outside a scene.
        auto probe = ComponentRegistry::Create(comp.type);
        if (!probe) return true;
        auto* serializable = dynamic_cast<PrefabSerializable*>(probe.get());
        if (!serializable) {
            if (!comp.properties.empty()) return Fail(where, "component " + comp.type + " has no properties");
            return true;
        }
        PropertyReader reader(comp.properties, nullptr);
        serializable->ReadProperties(reader);
        if (!reader.Errors().empty()) return Fail(where, comp.type + " " + reader.Errors().front());
        // Has to follow ReadProperties: the keys the component asked for are what separates known
        // properties from unknown ones.
        if (auto unread = reader.UnreadKeys(); !unread.empty())
            return Fail(where, comp.type + " has no property \"" + unread.front() + "\"");
        return true;
    }

    bool ParseComponent(const json& j, Node::Comp& out, const std::string& where) {
        if (!j.is_object()) return Fail(where, "a component must be an object");
        for (auto& [key, v] : j.items()) {
            if (key == "type") {
                if (!v.is_string() || v.get<std::string>().empty())
                    return Fail(where, "component \"type\" must be a class name");
                out.type = v.get<std::string>();
            } else if (key == "enabled") {
                if (!v.is_boolean()) return Fail(where, "component \"enabled\" must be true or false");
                out.bEnabled = v.get<bool>();
            } else if (key == "properties") {
                if (!v.is_object()) return Fail(where, "component \"properties\" must be an object");
                out.properties = v;
            } else {
                return Fail(where, "unknown component key \"" + key + "\"");
            }
        }
        // Checking waits until the loop has ended because it needs both type and properties, and
        // the JSON object iterates in sorted key order, with "properties" ahead of "type".
        if (out.type.empty()) return Fail(where, "component without \"type\"");
        return CheckProperties(out, where);
    }

    bool ParseNode(const json& j, Node& out, const std::string& parentPath, int depth) {
        // The root has depth 0, so a node at depth 512 is accepted and its child at 513 is
        // refused. The limit also bounds the recursion of this method on a parsed tree.
        if (depth > kMaxDepth) return Fail(parentPath, "tree nested deeper than " + std::to_string(kMaxDepth) + " levels");
        if (!j.is_object()) return Fail(parentPath.empty() ? "root" : parentPath, "a node must be an object");
        // The name is read ahead of the other keys because their error messages contain it; in
        // sorted order "active" or "children" would come first.
        if (auto it = j.find("name"); it != j.end()) {
            if (!it->is_string()) return Fail(parentPath.empty() ? "root" : parentPath, "\"name\" must be a string");
            out.name = it->get<std::string>();
        }
        // Builds the path used in messages: a node "Title" below "Canvas" is reported as
        // "Canvas/Title".
        const std::string where = parentPath.empty() ? out.name : parentPath + "/" + out.name;
        for (auto& [key, v] : j.items()) {
            if (key == "name") continue;
            if (key == "active") {
                if (!v.is_boolean()) return Fail(where, "\"active\" must be true or false");
                out.bActive = v.get<bool>();
            } else if (key == "tag") {
                if (!v.is_string()) return Fail(where, "\"tag\" must be a string");
                out.tag = v.get<std::string>();
            } else if (key == "layer") {
                // The range is tested at 64 bits, before narrowing to int; otherwise 4294967301
                // would wrap to 5 and pass. Unsigned values are tested in their own type, so large
                // ones are not reinterpreted as negative.
                if (!v.is_number_integer() || (v.is_number_unsigned() ? v.get<uint64_t>() > 31 : v.get<int64_t>() < 0 || v.get<int64_t>() > 31))
                    return Fail(where, "\"layer\" must be an integer from 0 to 31");
                out.layer = v.get<int>();
            } else if (key == "position" || key == "rotation" || key == "scale") {
                Vector3& target = key == "position"   ? out.transform.localPosition
                                  : key == "rotation" ? out.transform.localEulerAngles
                                                      : out.transform.localScale;
                if (!ReadVector(v, target)) return Fail(where, "\"" + key + "\" must be [x, y, z]");
            } else if (key == "components") {
                if (!v.is_array()) return Fail(where, "\"components\" must be an array");
                out.components.resize(v.size());
                for (size_t i = 0; i < v.size(); ++i)
                    if (!ParseComponent(v[i], out.components[i], where)) return false;
            } else if (key == "children") {
                if (!v.is_array()) return Fail(where, "\"children\" must be an array");
                // Sized once before descending, so each child is filled in place and the
                // references passed down stay valid.
                out.children.resize(v.size());
                for (size_t i = 0; i < v.size(); ++i)
                    if (!ParseNode(v[i], out.children[i], where, depth + 1)) return false;
            } else {
                return Fail(where, "unknown key \"" + key + "\"");
            }
        }
        return true;
    }
};

json VectorJson(const Vector3& v) {
    return json::array({PropertyWriter::Float(v.x), PropertyWriter::Float(v.y), PropertyWriter::Float(v.z)});
}

// Writes the name always and the other fields only when they differ from the default, so an
// untouched node becomes just {"name": "GameObject"}. Children are written recursively in their
// stored order.
json NodeJson(const Node& n) {
    json j = json::object();
    j["name"] = n.name;
    if (!n.bActive) j["active"] = false;
    if (n.tag != "Untagged") j["tag"] = n.tag;
    if (n.layer != 0) j["layer"] = n.layer;
    if (n.transform.localPosition != Vector3{}) j["position"] = VectorJson(n.transform.localPosition);
    if (n.transform.localEulerAngles != Vector3{}) j["rotation"] = VectorJson(n.transform.localEulerAngles);
    if (n.transform.localScale != Vector3::One()) j["scale"] = VectorJson(n.transform.localScale);
    if (!n.components.empty()) {
        json comps = json::array();
        for (auto& c : n.components) {
            json cj = {{"type", c.type}};
            if (!c.bEnabled) cj["enabled"] = false;
            if (!c.properties.empty()) cj["properties"] = c.properties;
            comps.push_back(std::move(cj));
        }
        j["components"] = std::move(comps);
    }
    if (!n.children.empty()) {
        json kids = json::array();
        for (auto& c : n.children) kids.push_back(NodeJson(c));
        j["children"] = std::move(kids);
    }
    return j;
}

void Capture(const SceneObject& o, Node& n) {
    n.name = o.GetName();
    n.bActive = o.IsActiveSelf();
    n.tag = o.GetTag();
    n.layer = o.GetLayer();
    n.transform = o.GetTransform();
    for (auto& c : o.Components()) {
        // A destroyed component can still be in the list; copying it would bring it back in each
        // instance. Destroyed children are passed over below for the same reason.
        if (c->IsDestroyed()) continue;
        Node::Comp comp;
        comp.type = c->TypeName();
        comp.bEnabled = c->IsEnabled();
        // A component without serializable properties is still recorded, with its type and enabled
        // flag. Its properties stay an empty object, which is what CheckProperties demands of such
        // a class.
        if (auto* s = dynamic_cast<const PrefabSerializable*>(c.get())) {
            PropertyWriter w(comp.properties);
            s->WriteProperties(w);
        }
        n.components.push_back(std::move(comp));
    }
    for (size_t i = 0; i < o.GetChildCount(); ++i) {
        const SceneObject* child = o.GetChild(i);
        if (child->IsDestroyed()) continue;
        // The reference to the new node holds during the call, because the recursion adds to that
        // node's own children and not to this vector.
        Capture(*child, n.children.emplace_back());
    }
}

}  // namespace

// Constructor and destructor are defined in this file because m_root owns a Node, and deleting it
// needs the complete type.
Prefab::Prefab() = default;
Prefab::~Prefab() = default;

// Requires m_root to be set, which both factories do before they return a prefab.
const std::string& Prefab::GetRootName() const { return m_root->name; }

std::shared_ptr<Prefab> Prefab::FromJson(std::string name, std::string_view bytes, std::string* error) {
    // Callers that do not want the reason may pass a null error pointer; they still get a null
    // prefab.
    auto fail = [&](const std::string& msg) -> std::shared_ptr<Prefab> {
        if (error) *error = "prefab " + name + ": " + msg;
        return nullptr;
    };
    json doc;
    try {
        doc = json::parse(bytes.begin(), bytes.end());
    } catch (const json::exception& e) {
        return fail(std::string("not valid JSON: ") + e.what());
    }
    if (!doc.is_object()) return fail("the document must be an object");
    auto version = doc.find("version");
    if (version == doc.end() || !version->is_number_integer()) return fail("\"version\" missing");
    if (version->get<int64_t>() != kFormatVersion)
        return fail("unsupported version " + version->dump() + " (this engine reads version 1)");
    auto rootIt = doc.find("root");
    if (rootIt == doc.end()) return fail("\"root\" missing");
    for (auto& [key, v] : doc.items())
        if (key != "version" && key != "root") return fail("unknown key \"" + key + "\"");

    std::shared_ptr<Prefab> prefab(new Prefab());
    prefab->m_root = std::make_unique<Node>();
    Parser parser;
    // On failure the partly filled prefab is released with its pointer, so a caller receives
    // either a complete tree or null.
    if (!parser.ParseNode(*rootIt, *prefab->m_root, "", 0)) return fail(parser.error);
    prefab->SetName(std::move(name));
    return prefab;
}

std::shared_ptr<Prefab> Prefab::FromSceneObject(const SceneObject& root) {
    std::shared_ptr<Prefab> prefab(new Prefab());
    prefab->SetName(root.GetName());
    prefab->m_root = std::make_unique<Node>();
    Capture(root, *prefab->m_root);
    return prefab;
}

std::string Prefab::ToJson(int indent) const {
    json doc = {{"version", kFormatVersion}, {"root", NodeJson(*m_root)}};
    return doc.dump(indent);
}

namespace {
// Fills an object that the caller has already created and named; the active state is the caller's
// task too. Recurses through the children, creating each under its parent before filling it.
void Build(const Node& node, SceneObject& obj, const SpriteResolver& resolver, const std::string& prefabName) {
    obj.SetTag(node.tag);
    obj.SetLayer(node.layer);
    obj.GetTransform() = node.transform;
    for (auto& comp : node.components) {
        auto c = ComponentRegistry::Create(comp.type);
        // Reached for a class the registry does not know, which parsing lets through. Only this
        // component is lost; the rest of the tree is still built.
        if (!c) {
            Log::Error("prefab " + prefabName + ": unknown component class " + comp.type + " on " + obj.GetPath());
            continue;
        }
        if (auto* s = dynamic_cast<PrefabSerializable*>(c.get())) {
            PropertyReader reader(comp.properties, &resolver);
            s->ReadProperties(reader);
            // Property errors are logged but do not reject the component: it is added with
            // whatever ReadProperties managed to set.
            for (auto& e : reader.Errors()) Log::Error("prefab " + prefabName + ": " + obj.GetPath() + ": " + comp.type + " " + e);
        }
        // Properties and the enabled flag are set before AddComponent hands over ownership, so the
        // component joins the object already configured. The cast passes over components that are
        // not Behaviours.
        if (auto* b = dynamic_cast<Behaviour*>(c.get())) b->SetEnabled(comp.bEnabled);
        obj.AddComponent(std::move(c));
    }
    for (auto& childNode : node.children) {
        auto child = SceneObject::Create(childNode.name, &obj);
        child->SetActive(childNode.bActive);
        Build(childNode, *child, resolver, prefabName);
    }
}
}  // namespace

Ref<SceneObject> Prefab::Instantiate(SceneObject* parent) const {
    if (IsDestroyed() || !m_root) {
        Log::Error("Instantiate: the prefab " + GetName() + " has been destroyed");
        return {};
    }
    if (parent && parent->IsDestroyed()) {
        Log::Error("Instantiate: the parent of " + GetName() + " has been destroyed");
        return {};
    }
    auto root = SceneObject::Create(m_root->name, parent);
    // The root stays inactive while the tree is built, so components are not added below an active
    // root. Its stored state is applied last, once all children and components exist; activating
    // earlier would expose a half-built tree.
    root->SetActive(false);
    Build(*m_root, *root, m_resolver, GetName());
    root->SetActive(m_root->bActive);
    return root;
}

}  // namespace engine
