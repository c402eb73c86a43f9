// A Secret Service whose prompts never complete, not even when they are dismissed: the one a
// call cut short at its limit must give up on. It holds one locked collection (the default
// one) with one locked item, which every search finds; unlocking either, and storing into the
// collection, answer with a prompt that never sends its Completed signal.
//
//   stuck_secret_service <mark dir>
// Runs on the session bus of its environment until the bus goes. In <mark dir> it creates
// "stand-in-asked" when a prompt is shown and "dismissed" when one is dismissed.
#include <gio/gio.h>

#include <string>

namespace {

// The well-known name owned on the session bus; clients reach every object below through it.
constexpr const char* kName = "org.freedesktop.secrets";
constexpr const char* kService = "/org/freedesktop/secrets";
constexpr const char* kCollection = "/org/freedesktop/secrets/collection/login";
// It is registered as a second Collection object that answers exactly as kCollection, because the
// handlers never look at the object path.
constexpr const char* kDefault = "/org/freedesktop/secrets/aliases/default";  // the same one
constexpr const char* kItem = "/org/freedesktop/secrets/collection/login/1";
constexpr const char* kPrompt = "/org/freedesktop/secrets/prompt/p1";
constexpr const char* kSession = "/org/freedesktop/secrets/session/s1";

// Parsed once in main; serve looks up each interface here by name. A method or property a client
// uses must be listed here to reach the handlers.
constexpr const char* kInterfaces = R"xml(<node>
<interface name="org.freedesktop.Secret.Service">
  <method name="OpenSession"><arg type="s" direction="in"/><arg type="v" direction="in"/>
    <arg type="v" direction="out"/><arg type="o" direction="out"/></method>
  <method name="SearchItems"><arg type="a{ss}" direction="in"/>
    <arg type="ao" direction="out"/><arg type="ao" direction="out"/></method>
  <method name="Unlock"><arg type="ao" direction="in"/>
    <arg type="ao" direction="out"/><arg type="o" direction="out"/></method>
  <method name="ReadAlias"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
  <property name="Collections" type="ao" access="read"/>
</interface>
<interface name="org.freedesktop.Secret.Collection">
  <method name="CreateItem"><arg type="a{sv}" direction="in"/><arg type="(oayays)" direction="in"/>
    <arg type="b" direction="in"/><arg type="o" direction="out"/><arg type="o" direction="out"/></method>
  <property name="Items" type="ao" access="read"/>
  <property name="Label" type="s" access="read"/>
  <property name="Locked" type="b" access="read"/>
  <property name="Created" type="t" access="read"/>
  <property name="Modified" type="t" access="read"/>
</interface>
<interface name="org.freedesktop.Secret.Item">
  <property name="Locked" type="b" access="read"/>
  <property name="Attributes" type="a{ss}" access="read"/>
  <property name="Label" type="s" access="read"/>
  <property name="Created" type="t" access="read"/>
  <property name="Modified" type="t" access="read"/>
</interface>
<interface name="org.freedesktop.Secret.Prompt">
  <method name="Prompt"><arg type="s" direction="in"/></method>
  <method name="Dismiss"/>
  <signal name="Completed"><arg type="b"/><arg type="v"/></signal>
</interface>
<interface name="org.freedesktop.Secret.Session">
  <method name="Close"/>
</interface>
</node>)xml";

// Set from argv[1] before any object is registered, so mark always has its directory.
std::string marks;

void mark(const char* name) {
  const std::string path = marks + "/" + name;
  // Writes an empty file; errors are ignored, since no GError is passed.
  g_file_set_contents(path.c_str(), "", 0, nullptr);
}

// Builds an "ao" array. An empty list gives an empty array, which serves as the "unlocked"
// results. The builder's result is floating, so the "@ao" of g_variant_new takes it over.
GVariant* paths(std::initializer_list<const char*> list) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("ao"));
  for (const char* p : list) g_variant_builder_add(&b, "o", p);
  return g_variant_builder_end(&b);
}

// One handler serves every object and interface and dispatches on the method name alone. For
// example, Unlock of any path answers with the prompt.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* args,
             GDBusMethodInvocation* call, gpointer) {
  const std::string m = method;
  if (m == "OpenSession") {
    const gchar* algorithm = nullptr;
    g_variant_get_child(args, 0, "&s", &algorithm);
    // Only "plain" sessions are offered; any other algorithm gets NotSupported.
    if (std::string(algorithm) != "plain") {
      g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.NotSupported", "plain only");
      return;
    }
    g_dbus_method_invocation_return_value(call, g_variant_new("(vo)", g_variant_new_string(""), kSession));
  } else if (m == "SearchItems") {
    // Whatever attributes are asked, nothing comes back unlocked and kItem comes back locked.
    g_dbus_method_invocation_return_value(call, g_variant_new("(@ao@ao)", paths({}), paths({kItem})));
  } else if (m == "Unlock") {
    // Nothing is unlocked at once; the caller must run kPrompt.
    g_dbus_method_invocation_return_value(call, g_variant_new("(@aoo)", paths({}), kPrompt));
  } else if (m == "ReadAlias") {
    g_dbus_method_invocation_return_value(call, g_variant_new("(o)", kCollection));
  } else if (m == "CreateItem") {
    // "/" as the item path means no item yet, so the result depends on the prompt.
    g_dbus_method_invocation_return_value(call, g_variant_new("(oo)", "/", kPrompt));
  } else if (m == "Prompt") {
    // The reply returns, but Completed is never emitted, so a caller waiting for it waits until
    // its own limit.
    mark("stand-in-asked");
    g_dbus_method_invocation_return_value(call, nullptr);
  } else if (m == "Dismiss") {
    mark("dismissed");
    g_dbus_method_invocation_return_value(call, nullptr);  // and Completed never comes
  } else {  // Close
    g_dbus_method_invocation_return_value(call, nullptr);
  }
}

// Dispatches on the property name alone, so Label and Locked answer the same for the collection
// and the item.
GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                      GError**, gpointer) {
  const std::string p = property;
  if (p == "Collections") return paths({kCollection});
  if (p == "Items") return paths({kItem});
  if (p == "Label") return g_variant_new_string("Login");
  if (p == "Locked") return g_variant_new_boolean(TRUE);
  if (p == "Attributes") return g_variant_new_array(G_VARIANT_TYPE("{ss}"), nullptr, 0);
  // Any other property, that is Created or Modified, is 0.
  return g_variant_new_uint64(0);  // Created, Modified
}

// There is no set_property, matching the read-only properties.
const GDBusInterfaceVTable kVTable = {on_call, on_property, nullptr, {}};

void serve(GDBusConnection* bus, GDBusNodeInfo* info, const char* path, const char* interface) {
  g_dbus_connection_register_object(bus, path, g_dbus_node_info_lookup_interface(info, interface), &kVTable,
                                    nullptr, nullptr, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  // A wrong argument count exits with 2; no session bus exits with 1.
  if (argc != 2) return 2;
  marks = argv[1];
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 1;
  // The process exits when the bus connection closes; this is how it "runs until the bus goes".
  g_dbus_connection_set_exit_on_close(bus, TRUE);
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
  serve(bus, info, kService, "org.freedesktop.Secret.Service");
  serve(bus, info, kCollection, "org.freedesktop.Secret.Collection");
  serve(bus, info, kDefault, "org.freedesktop.Secret.Collection");
  serve(bus, info, kItem, "org.freedesktop.Secret.Item");
  serve(bus, info, kPrompt, "org.freedesktop.Secret.Prompt");
  serve(bus, info, kSession, "org.freedesktop.Secret.Session");
  // The name is requested only after every object is registered, so a client that finds the name
  // finds every path served.
  g_bus_own_name_on_connection(bus, kName, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr);
  // The loop is never quit, so the process ends through the exit on bus close.
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}
