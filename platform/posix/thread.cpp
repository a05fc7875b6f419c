#include "platform/thread.h"

#include <pthread.h>

#include <system_error>
#include <thread>

#include "platform/os_error.h"

namespace platform {
namespace {

void* run_body(void* body) {
  (*static_cast<std::function<void()>*>(body))();
  return nullptr;
}

}  // namespace

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes,
                                                          std::function<void()> body) {
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes); error != 0) {
    return std::unexpected(os_error_text(error));
  }
  int error = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread{};
  if (error == 0)
    error = pthread_create(&thread, &attributes, run_body, &body);
  pthread_attr_destroy(&attributes);
  if (error != 0)
    return std::unexpected(os_error_text(error));
  pthread_join(thread, nullptr);
  return {};
}

std::expected<void, std::string> start_detached_thread(std::move_only_function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(os_error_text(error.code().value()));
  }
  return {};
}

}  // namespace platform
