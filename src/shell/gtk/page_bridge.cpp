#include "src/shell/gtk/page_bridge.h"

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>

#include "client_log/logger.h"
#include "platform/random.h"
#include "src/shell/bridge_refusal.h"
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

// The text member `key` of the message; none when there is no such text.
std::optional<std::string> key_of(JSCValue* message) {
  if (!jsc_value_is_object(message))
    return std::nullopt;
  GObjectPtr<JSCValue> key(jsc_value_object_get_property(message, "key"));
  if (!key || !jsc_value_is_string(key.get()))
    return std::nullopt;
  GCharPtr text(jsc_value_to_string(key.get()));
  return text ? std::optional<std::string>(text.get()) : std::nullopt;
}

// The page's message {name, args} as a call; none when it is not that shape.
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

// 128 random bits as hex text; empty when the system gives no random bytes.
std::string new_call_key() {
  std::array<std::byte, 16> bytes{};
  if (!platform::fill_random(bytes))
    return {};
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string key;
  for (std::byte value : bytes) {
    key += kDigits[std::to_integer<std::size_t>(value >> 4)];
    key += kDigits[std::to_integer<std::size_t>(value & std::byte{0x0f})];
  }
  return key;
}

}  // namespace

PageBridge::PageBridge(const CommandDispatcher& dispatcher, AppHandle& app, std::string page_url)
    : dispatcher_(dispatcher),
      app_(app),
      page_url_(std::move(page_url)),
      call_key_(new_call_key()) {}

PageBridge::~PageBridge() {
  if (manager_)
    g_signal_handler_disconnect(manager_.get(), handler_id_);
  if (view_ != nullptr)
    g_object_remove_weak_pointer(reinterpret_cast<GObject*>(view_),
                                 reinterpret_cast<gpointer*>(&view_));
}

void PageBridge::install(WebKitUserContentManager* manager) {
  // Only documents at the page's own address get the bridge: an error page, a frame or any
  // other document the view might come to show has none.
  const std::array<const gchar*, 2> allow_list{page_url_.c_str(), nullptr};
  const std::string source = bridge_script(call_key_);
  UserScriptPtr script(webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                              allow_list.data(), nullptr));
  webkit_user_content_manager_add_script(manager, script.get());

  const std::string handler(kBridgeHandlerName);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler.c_str(),
                                                                         nullptr);
  const std::string signal = "script-message-with-reply-received::" + handler;
  manager_ = add_ref(manager);
  handler_id_ =
      g_signal_connect(manager, signal.c_str(), as_callback(&PageBridge::on_command_call), this);
}

void PageBridge::attach_view(WebKitWebView* view) {
  view_ = view;
  g_object_add_weak_pointer(reinterpret_cast<GObject*>(view_), reinterpret_cast<gpointer*>(&view_));
}

gboolean PageBridge::on_command_call(WebKitUserContentManager* /*manager*/, JSCValue* message,
                                     WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<PageBridge*>(self)->handle_command_call(message, reply);
  return TRUE;  // the reply is kept and answered, possibly later, or dropped unanswered
}

std::optional<std::string_view> PageBridge::refusal(JSCValue* message) const {
  // WebKit tells the handler nothing about the sending frame: the key, known only to the
  // script in the page's main frame, stands for it.
  if (call_key_.empty() || key_of(message) != call_key_)
    return "the call did not come through the page's bridge";
  const char* shown = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  if (shown == nullptr || shell::document_address(std::string_view(shown)) != page_url_)
    return "the window does not show the page";
  return std::nullopt;
}

void PageBridge::ignore_call(std::string_view why) {
  // Once: whatever sends such calls may send many, and the log is not to be flooded.
  if (std::exchange(ignored_call_logged_, true))
    return;
  client_log::warn("app", "A command call from outside the page was ignored.",
                   {{"reason", std::string(why)}});
}

void PageBridge::handle_command_call(JSCValue* message, WebKitScriptMessageReply* reply) {
  if (std::optional<std::string_view> why = refusal(message)) {
    ignore_call(*why);
    const std::string answer(shell::kRefusedCall);
    webkit_script_message_reply_return_error_message(reply, answer.c_str());
    return;
  }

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
