#include "src/shell/gtk/page_bridge.h"

#include <memory>
#include <optional>
#include <utility>

#include "src/shell/gtk/asset_scheme.h"
#include "src/shell/gtk/bridge_script.h"
#include "src/shell/gtk/glib_ptr.h"
#include "src/shell/gtk/ui_thread.h"

namespace velmora::gtk {
namespace {

constexpr std::string_view kMalformedCall = "The page sent a malformed command call.";

// What the page's reply needs after the call has left the signal handler: the reply slot and
// the script context its value is built in, both held until the reply is sent.
struct PendingReply {
  ScriptMessageReplyPtr reply;
  GObjectPtr<JSCContext> context;
};

void send_reply(const PendingReply& pending, const CommandResult& result) {
  if (!result) {
    webkit_script_message_reply_return_error_message(pending.reply.get(), result.error().c_str());
    return;
  }
  const std::string text = to_page_json(*result);
  GObjectPtr<JSCValue> value(jsc_value_new_from_json(pending.context.get(), text.c_str()));
  webkit_script_message_reply_return_value(pending.reply.get(), value.get());
}

// The page's message as {name, args}; none when it is not that shape.
std::optional<CommandCall> read_command_call(JSCValue* message) {
  GCharPtr text(jsc_value_to_json(message, 0));
  if (!text)
    return std::nullopt;
  Json parsed = Json::parse(text.get(), nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object())
    return std::nullopt;
  auto name = parsed.find("name");
  if (name == parsed.end() || !name->is_string())
    return std::nullopt;
  CommandCall call;
  call.name = name->get<std::string>();
  if (auto args = parsed.find("args"); args != parsed.end())
    call.args = std::move(*args);
  return call;
}

}  // namespace

PageBridge::PageBridge(const CommandDispatcher& dispatcher, AppHandle& app)
    : dispatcher_(dispatcher), app_(app) {}

PageBridge::~PageBridge() {
  if (manager_)
    g_signal_handler_disconnect(manager_.get(), handler_id_);
}

void PageBridge::install(WebKitUserContentManager* manager) {
  UserScriptPtr script(webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr,
                                              nullptr));
  webkit_user_content_manager_add_script(manager, script.get());

  const std::string handler(kBridgeHandlerName);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler.c_str(),
                                                                         nullptr);
  const std::string signal = "script-message-with-reply-received::" + handler;
  manager_ = add_ref(manager);
  handler_id_ =
      g_signal_connect(manager, signal.c_str(), as_callback(&PageBridge::on_command_call), this);
}

gboolean PageBridge::on_command_call(WebKitUserContentManager* /*manager*/, JSCValue* message,
                                     WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<const PageBridge*>(self)->handle_command_call(message, reply);
  return TRUE;  // the reply is kept and answered, possibly later
}

void PageBridge::handle_command_call(JSCValue* message, WebKitScriptMessageReply* reply) const {
  auto pending = std::make_shared<PendingReply>(
      PendingReply{ScriptMessageReplyPtr(webkit_script_message_reply_ref(reply)),
                   add_ref(jsc_value_get_context(message))});

  std::optional<CommandCall> call = read_command_call(message);
  if (!call) {
    send_reply(*pending, std::unexpected(std::string(kMalformedCall)));
    return;
  }
  // The reply may come from a worker thread; WebKit objects are only touched on the UI
  // thread, so the answer is queued there whatever thread gives it.
  call->reply = [pending](CommandResult result) {
    post_to_ui_thread([pending, result = std::move(result)] { send_reply(*pending, result); });
  };
  if (std::optional<CommandCall> unhandled = dispatcher_.dispatch(app_, std::move(*call))) {
    unhandled->reply(std::unexpected(not_found_error(unhandled->name)));
  }
}

void PageBridge::deliver_event(WebKitWebView* view, std::string_view event,
                               const Json& payload) const {
  const std::string name(event);
  const std::string payload_text = to_page_json(payload);
  std::unique_ptr<GVariantType, decltype(&g_variant_type_free)> dictionary_type(
      g_variant_type_new("a{sv}"), g_variant_type_free);
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, dictionary_type.get());
  g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string(name.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(payload_text.c_str()));
  const std::string source_uri = asset_url("/bridge-event.js");
  // The floating argument dictionary is sunk by the call. Nothing waits for the result: a
  // page without listeners simply drops the event.
  webkit_web_view_call_async_javascript_function(view, kDeliverEventBody, -1,
                                                 g_variant_builder_end(&arguments), nullptr,
                                                 source_uri.c_str(), nullptr, nullptr, nullptr);
}

std::string to_page_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace velmora::gtk
