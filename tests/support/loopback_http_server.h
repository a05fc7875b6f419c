// A minimal HTTP server for tests, on 127.0.0.1 and an ephemeral port: it answers every
// request with an empty 200 (or the answer set with `answer_with`) and keeps what it received. It
// serves one connection at a time, at most `max_requests` of them, and stops when destroyed; every
// wait has a deadline.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

struct ReceivedRequest {
  std::string method;
  std::string target;        // path and query
  std::string content_type;  // the header's value
  std::string body;
};

class LoopbackHttpServer {
 public:
  explicit LoopbackHttpServer(int max_requests = 32) : max_requests_(max_requests) {
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), static_cast<socklen_t>(sizeof address));
    listen(listener_, 16);
    socklen_t size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }

  ~LoopbackHttpServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    arrived_.notify_all();
    thread_.join();
    close_socket(listener_);
#ifdef _WIN32
    WSACleanup();
#endif
  }

  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  std::string url(const std::string& path = "/v1/reports") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // Waits until at least `count` requests have arrived or `limit` has passed; gives them all.
  std::vector<ReceivedRequest> wait_for(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
    return requests_;
  }

  std::vector<ReceivedRequest> received() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

  // The raw response (status line, headers, blank line, body) every later request gets.
  void answer_with(std::string response) {
    std::lock_guard lock(mutex_);
    response_ = std::move(response);
  }

  // While held, requests are read and kept but get no answer, so their senders wait.
  void hold_answers(bool hold) {
    {
      std::lock_guard lock(mutex_);
      holding_ = hold;
    }
    arrived_.notify_all();
  }

 private:
#ifdef _WIN32
  using Socket = SOCKET;
  using Length = int;
  static void close_socket(Socket socket) {
    closesocket(socket);
  }
  static bool readable(Socket socket, int milliseconds) {
    WSAPOLLFD entry{socket, POLLRDNORM, 0};
    return WSAPoll(&entry, 1, milliseconds) > 0;
  }
#else
  using Socket = int;
  using Length = std::size_t;
  static void close_socket(Socket socket) {
    ::close(socket);
  }
  static bool readable(Socket socket, int milliseconds) {
    pollfd entry{socket, POLLIN, 0};
    return ::poll(&entry, 1, milliseconds) > 0;
  }
#endif

  void serve() {
    int served = 0;
    while (!stopping_ && served < max_requests_) {
      if (!readable(listener_, 50))
        continue;
      Socket connection = accept(listener_, nullptr, nullptr);
      if (connection == static_cast<Socket>(-1))
        continue;
      ++served;
      handle(connection);
      close_socket(connection);
    }
  }

  static std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
  }

  // Reads one request (headers, then a body of Content-Length bytes), each read bounded.
  void handle(Socket connection) {
    std::string data;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::size_t header_end = std::string::npos;
    std::size_t body_length = 0;
    while (std::chrono::steady_clock::now() < deadline) {
      if (header_end == std::string::npos) {
        header_end = data.find("\r\n\r\n");
        if (header_end != std::string::npos) {
          const std::string headers = lower(data.substr(0, header_end));
          const auto length = headers.find("\r\ncontent-length:");
          if (length != std::string::npos)
            body_length = std::stoul(headers.substr(length + 17));
        }
      }
      if (header_end != std::string::npos && data.size() >= header_end + 4 + body_length)
        break;
      if (!readable(connection, 100))
        continue;
      char buffer[16 * 1024];
      const auto count = recv(connection, buffer, static_cast<Length>(sizeof buffer), 0);
      if (count <= 0)
        return;
      data.append(buffer, static_cast<std::size_t>(count));
    }
    if (header_end == std::string::npos)
      return;

    ReceivedRequest request;
    const std::string head = data.substr(0, header_end);
    const auto first_space = head.find(' ');
    const auto second_space = head.find(' ', first_space + 1);
    request.method = head.substr(0, first_space);
    request.target = head.substr(first_space + 1, second_space - first_space - 1);
    const std::string lowered = lower(head);
    if (const auto type = lowered.find("\r\ncontent-type:"); type != std::string::npos) {
      const auto value_start = head.find_first_not_of(' ', type + 15);
      request.content_type = head.substr(value_start, head.find("\r\n", value_start) - value_start);
    }
    request.body = data.substr(header_end + 4, body_length);

    {
      std::lock_guard lock(mutex_);
      requests_.push_back(std::move(request));
    }
    arrived_.notify_all();
    {
      std::unique_lock lock(mutex_);
      arrived_.wait_for(lock, std::chrono::seconds(15), [this] { return !holding_ || stopping_; });
    }
    std::string reply;
    {
      std::lock_guard lock(mutex_);
      reply = response_;
    }
    send(connection, reply.data(), static_cast<Length>(reply.size()), 0);
  }

  const int max_requests_;
  Socket listener_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<ReceivedRequest> requests_;
  bool holding_ = false;
  std::string response_ = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  std::thread thread_;
};

}  // namespace test_support
