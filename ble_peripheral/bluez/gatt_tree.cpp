#include "ble_peripheral/bluez/gatt_tree.h"

#include <algorithm>

namespace ble_peripheral::bluez {

namespace {

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.DBus.ObjectManager">
    <method name="GetManagedObjects"><arg type="a{oa{sa{sv}}}" direction="out"/></method>
  </interface>
  <interface name="org.bluez.GattService1">
    <property name="UUID" type="s" access="read"/>
    <property name="Primary" type="b" access="read"/>
  </interface>
  <interface name="org.bluez.GattCharacteristic1">
    <method name="ReadValue"><arg type="a{sv}" direction="in"/><arg type="ay" direction="out"/></method>
    <method name="WriteValue"><arg type="ay" direction="in"/><arg type="a{sv}" direction="in"/></method>
    <method name="StartNotify"/>
    <method name="StopNotify"/>
    <property name="UUID" type="s" access="read"/>
    <property name="Service" type="o" access="read"/>
    <property name="Flags" type="as" access="read"/>
    <property name="Value" type="ay" access="read"/>
  </interface>
  <interface name="org.bluez.GattDescriptor1">
    <method name="ReadValue"><arg type="a{sv}" direction="in"/><arg type="ay" direction="out"/></method>
    <method name="WriteValue"><arg type="ay" direction="in"/><arg type="a{sv}" direction="in"/></method>
    <property name="UUID" type="s" access="read"/>
    <property name="Characteristic" type="o" access="read"/>
    <property name="Flags" type="as" access="read"/>
  </interface>
  <interface name="org.bluez.LEAdvertisement1">
    <method name="Release"/>
    <property name="Type" type="s" access="read"/>
    <property name="ServiceUUIDs" type="as" access="read"/>
    <property name="Discoverable" type="b" access="read"/>
  </interface>
</node>)";

GDBusNodeInfo* introspection() {
    static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    return info;
}

GDBusInterfaceInfo* interface_info(const char* name) {
    return g_dbus_node_info_lookup_interface(introspection(), name);
}

constexpr const char* kErrorInvalidOffset = "org.bluez.Error.InvalidOffset";
constexpr const char* kErrorNotSupported = "org.bluez.Error.NotSupported";
// A name the daemon does not map, which it answers with the ATT "unlikely error".
constexpr const char* kErrorUnlikely = "com.tolvery.mirovane.Error.UnlikelyError";

const char* error_name(RequestStatus status) {
    switch (status) {
        case RequestStatus::InvalidOffset: return kErrorInvalidOffset;
        case RequestStatus::RequestNotSupported: return kErrorNotSupported;
        default: return kErrorUnlikely;
    }
}

GVariant* string_array(const std::vector<std::string>& words) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
    for (const auto& w : words) g_variant_builder_add(&b, "s", w.c_str());
    return g_variant_builder_end(&b);
}

std::string service_path(std::size_t s) { return std::string(kApplicationPath) + "/service" + std::to_string(s); }
std::string characteristic_path(std::size_t s, std::size_t c) { return service_path(s) + "/char" + std::to_string(c); }
std::string descriptor_path(std::size_t s, std::size_t c, std::size_t d) {
    return characteristic_path(s, c) + "/desc" + std::to_string(d);
}

// A static value read from an offset; past the end is an invalid offset.
void answer_static(GDBusMethodInvocation* invocation, const Bytes& value, std::uint64_t offset) {
    if (offset > value.size()) return answer_read(invocation, {{}, RequestStatus::InvalidOffset});
    answer_read(invocation, {Bytes(value.begin() + static_cast<std::ptrdiff_t>(offset), value.end()), RequestStatus::Success});
}

}  // namespace

struct GattTree::Node {
    enum class Kind { Root, Service, Characteristic, Descriptor, Advertisement } kind;
    GattTree* tree;
    std::size_t s = 0, c = 0, d = 0;
    std::string path;
    const char* interface;
};

struct GattTreeAccess {
    static GVariant* property(GattTree::Node& n, const char* name) {
        auto& tree = *n.tree;
        const std::string prop = name;
        switch (n.kind) {
            case GattTree::Node::Kind::Service: {
                const auto& svc = tree.services_[n.s];
                if (prop == "UUID") return g_variant_new_string(uuid_text(svc.uuid).c_str());
                if (prop == "Primary") return g_variant_new_boolean(TRUE);
                break;
            }
            case GattTree::Node::Kind::Characteristic: {
                const auto& chr = tree.services_[n.s].characteristics[n.c];
                if (prop == "UUID") return g_variant_new_string(uuid_text(chr.uuid).c_str());
                if (prop == "Service") return g_variant_new_object_path(service_path(n.s).c_str());
                if (prop == "Flags") return string_array(characteristic_flag_words(chr));
                if (prop == "Value") return byte_array(tree.values_[n.s][n.c]);
                break;
            }
            case GattTree::Node::Kind::Descriptor: {
                const auto& dsc = tree.services_[n.s].characteristics[n.c].descriptors[n.d];
                if (prop == "UUID") return g_variant_new_string(uuid_text(dsc.uuid).c_str());
                if (prop == "Characteristic") return g_variant_new_object_path(characteristic_path(n.s, n.c).c_str());
                if (prop == "Flags") return string_array(descriptor_flag_words(dsc));
                break;
            }
            case GattTree::Node::Kind::Advertisement: {
                if (prop == "Type") return g_variant_new_string("peripheral");
                // Found by scanning phones whatever the adapter's own discoverable setting.
                if (prop == "Discoverable") return g_variant_new_boolean(TRUE);
                if (prop == "ServiceUUIDs") {
                    std::vector<std::string> uuids;
                    for (const auto& svc : tree.services_) uuids.push_back(uuid_text(svc.uuid));
                    return string_array(uuids);
                }
                break;
            }
            case GattTree::Node::Kind::Root: break;
        }
        return nullptr;
    }

    // {interface: {property: value}} of one node.
    static GVariant* interfaces(GattTree::Node& n) {
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        GDBusInterfaceInfo* info = interface_info(n.interface);
        for (GDBusPropertyInfo** p = info->properties; p && *p; ++p)
            if (GVariant* v = property(n, (*p)->name)) g_variant_builder_add(&props, "{sv}", (*p)->name, v);
        GVariantBuilder ifaces;
        g_variant_builder_init(&ifaces, G_VARIANT_TYPE("a{sa{sv}}"));
        g_variant_builder_add(&ifaces, "{s@a{sv}}", n.interface, g_variant_builder_end(&props));
        return g_variant_builder_end(&ifaces);
    }

    static void managed_objects(GattTree& tree, GDBusMethodInvocation* invocation) {
        GVariantBuilder objects;
        g_variant_builder_init(&objects, G_VARIANT_TYPE("a{oa{sa{sv}}}"));
        for (auto& node : tree.nodes_) {
            if (node->kind == GattTree::Node::Kind::Root || node->kind == GattTree::Node::Kind::Advertisement) continue;
            g_variant_builder_add(&objects, "{o@a{sa{sv}}}", node->path.c_str(), interfaces(*node));
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(@a{oa{sa{sv}}})", g_variant_builder_end(&objects)));
    }

    static void method(GattTree::Node& n, const char* name, GVariant* params, GDBusMethodInvocation* invocation) {
        auto& tree = *n.tree;
        const std::string m = name;
        using Kind = GattTree::Node::Kind;
        if (n.kind == Kind::Root && m == "GetManagedObjects") return managed_objects(tree, invocation);
        if (n.kind == Kind::Advertisement && m == "Release") {
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return tree.requests_.on_advertisement_released();
        }
        if (n.kind == Kind::Characteristic) {
            const auto& chr = tree.services_[n.s].characteristics[n.c];
            if (m == "ReadValue") {
                VariantPtr dict(g_variant_get_child_value(params, 0));
                auto options = request_options(dict.get());
                if (chr.value) return answer_static(invocation, *chr.value, options.offset);
                return tree.requests_.on_read(n.s, n.c, options, invocation);
            }
            if (m == "WriteValue") {
                VariantPtr value(g_variant_get_child_value(params, 0));
                VariantPtr dict(g_variant_get_child_value(params, 1));
                return tree.requests_.on_write(n.s, n.c, bytes_of(value.get()), request_options(dict.get()), invocation);
            }
            if (m == "StartNotify" || m == "StopNotify") {
                g_dbus_method_invocation_return_value(invocation, nullptr);
                return tree.requests_.on_notifying(n.s, n.c, m == "StartNotify");
            }
        }
        if (n.kind == Kind::Descriptor && m == "ReadValue") {
            const auto& dsc = tree.services_[n.s].characteristics[n.c].descriptors[n.d];
            VariantPtr dict(g_variant_get_child_value(params, 0));
            if (dsc.value) return answer_static(invocation, *dsc.value, request_options(dict.get()).offset);
        }
        g_dbus_method_invocation_return_dbus_error(invocation, kErrorNotSupported, "Not supported");
    }
};

namespace {

void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
               GDBusMethodInvocation* invocation, gpointer user) {
    GattTreeAccess::method(*static_cast<GattTree::Node*>(user), method, params, invocation);
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                          GError** error, gpointer user) {
    GVariant* v = GattTreeAccess::property(*static_cast<GattTree::Node*>(user), name);
    if (!v) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "No property %s", name);
    return v;
}

const GDBusInterfaceVTable kVTable = {on_method, on_get_property, nullptr, {}};

}  // namespace

void answer_read(GDBusMethodInvocation* invocation, const ReadResponse& response) {
    if (response.status != RequestStatus::Success)
        return g_dbus_method_invocation_return_dbus_error(invocation, error_name(response.status), "Request failed");
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(@ay)", byte_array(response.value)));
}

void answer_write(GDBusMethodInvocation* invocation, RequestStatus status) {
    if (status != RequestStatus::Success)
        return g_dbus_method_invocation_return_dbus_error(invocation, error_name(status), "Request failed");
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GattTree::GattTree(GDBusConnection* connection, GattRequests& requests)
    : connection_(connection), requests_(requests) {
    (void)set_services({});
}

GattTree::~GattTree() { unexport_all(); }

void GattTree::unexport_all() {
    for (guint id : registrations_) g_dbus_connection_unregister_object(connection_, id);
    registrations_.clear();
    nodes_.clear();
}

PResult<void> GattTree::export_node(std::unique_ptr<Node> node) {
    GError* error = nullptr;
    guint id = g_dbus_connection_register_object(connection_, node->path.c_str(), interface_info(node->interface),
                                                 &kVTable, node.get(), nullptr, &error);
    if (!id) {
        ErrorPtr owned(error);
        return error_from(error);
    }
    registrations_.push_back(id);
    nodes_.push_back(std::move(node));
    return {};
}

PResult<void> GattTree::set_services(std::vector<BleService> services) {
    unexport_all();
    services_ = std::move(services);
    values_.clear();
    for (const auto& svc : services_) {
        std::vector<Bytes> values;
        for (const auto& chr : svc.characteristics) values.push_back(chr.value.value_or(Bytes{}));
        values_.push_back(std::move(values));
    }
    using Kind = Node::Kind;
    std::vector<std::unique_ptr<Node>> nodes;
    nodes.push_back(std::make_unique<Node>(Node{Kind::Root, this, 0, 0, 0, kApplicationPath, "org.freedesktop.DBus.ObjectManager"}));
    nodes.push_back(std::make_unique<Node>(Node{Kind::Advertisement, this, 0, 0, 0, kAdvertisementPath, "org.bluez.LEAdvertisement1"}));
    for (std::size_t s = 0; s < services_.size(); ++s) {
        nodes.push_back(std::make_unique<Node>(Node{Kind::Service, this, s, 0, 0, service_path(s), "org.bluez.GattService1"}));
        for (std::size_t c = 0; c < services_[s].characteristics.size(); ++c) {
            nodes.push_back(std::make_unique<Node>(
                Node{Kind::Characteristic, this, s, c, 0, characteristic_path(s, c), "org.bluez.GattCharacteristic1"}));
            for (std::size_t d = 0; d < services_[s].characteristics[c].descriptors.size(); ++d)
                nodes.push_back(std::make_unique<Node>(
                    Node{Kind::Descriptor, this, s, c, d, descriptor_path(s, c, d), "org.bluez.GattDescriptor1"}));
        }
    }
    for (auto& node : nodes)
        if (auto exported = export_node(std::move(node)); !exported) return exported;
    return {};
}

std::optional<std::pair<std::size_t, std::size_t>> GattTree::find(const Uuid& characteristic) const {
    for (std::size_t s = 0; s < services_.size(); ++s)
        for (std::size_t c = 0; c < services_[s].characteristics.size(); ++c)
            if (services_[s].characteristics[c].uuid == characteristic) return std::make_pair(s, c);
    return std::nullopt;
}

PResult<void> GattTree::notify(std::size_t service, std::size_t characteristic, Bytes value) {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", "Value", byte_array(value));
    values_[service][characteristic] = std::move(value);
    GError* error = nullptr;
    const auto path = characteristic_path(service, characteristic);
    if (!g_dbus_connection_emit_signal(connection_, nullptr, path.c_str(), "org.freedesktop.DBus.Properties",
                                       "PropertiesChanged",
                                       g_variant_new("(sa{sv}as)", "org.bluez.GattCharacteristic1", &changed, nullptr),
                                       &error)) {
        ErrorPtr owned(error);
        return error_from(error);
    }
    return {};
}

}  // namespace ble_peripheral::bluez
