// Owning pointers for the GLib, GTK and WebKit objects the window keeps: each releases its
// object with the library's own release call when it goes out of scope.
#pragma once

#include <glib-object.h>
#include <glib.h>
#include <webkit2/webkit2.h>

#include <memory>

namespace velmora::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GFreeDeleter {
  void operator()(gpointer memory) const { g_free(memory); }
};
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
struct GUriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
struct ScriptMessageReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const {
    webkit_script_message_reply_unref(reply);
  }
};
struct UserScriptUnref {
  void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
};

// Any GObject subtype (a view, a context, a pixbuf) held by one strong reference.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;
using GUriPtr = std::unique_ptr<GUri, GUriUnref>;
using ScriptMessageReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ScriptMessageReplyUnref>;
using UserScriptPtr = std::unique_ptr<WebKitUserScript, UserScriptUnref>;

// Takes a further reference on a borrowed object.
template <class T>
GObjectPtr<T> add_ref(T* object) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

// The GObject signal API takes untyped callbacks; this keeps the one unavoidable cast in a
// single place.
template <class Function>
GCallback as_callback(Function* function) {
  return reinterpret_cast<GCallback>(function);
}

}  // namespace velmora::gtk
