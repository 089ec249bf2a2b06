#pragma once
// A small HTTP/1.1 server for tests, on 127.0.0.1 and a port of the
// system's choosing. It answers one connection at a time with what the
// test's handler plans for each request (a status, headers and body, a
// delay, a silence after the headers, a dropped connection, a huge or a
// cut-short body) and records what it received. It is bounded: it accepts
// at most `max_requests` connections and stops by itself after `lifetime`;
// the destructor stops it and joins its thread. Every wait inside it is
// cut short by stop().
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace kelvara_test {

struct SeenHttpRequest {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (any case), or "".
    std::string header(const std::string& name) const {
        for (const auto& [key, value] : headers) {
            if (key.size() == name.size() &&
                std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) ==
                           std::tolower(static_cast<unsigned char>(b));
                })) {
                return value;
            }
        }
        return {};
    }
    bool has_header(const std::string& name) const {
        for (const auto& [key, value] : headers) {
            if (key.size() == name.size() &&
                std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                    return std::tolower(static_cast<unsigned char>(a)) ==
                           std::tolower(static_cast<unsigned char>(b));
                })) {
                return true;
            }
        }
        return false;
    }
};

struct PlannedHttpReply {
    int status = 200;
    std::string reason = "OK";
    std::vector<std::pair<std::string, std::string>> headers = {};
    std::string body = {};
    // Before anything is sent.
    std::chrono::milliseconds delay{0};
    // Close the connection without any answer.
    bool drop = false;
    // Instead of `body`: this many bytes of 'x', sent in pieces.
    std::uint64_t filler_bytes = 0;
    // Between the headers and the body.
    std::chrono::milliseconds stall_after_headers{0};
    // Announce `body` with a larger Content-Length and close early.
    bool cut_short = false;
    // Send no Content-Length: the body ends when the connection closes.
    bool no_length = false;
    // Between two 64 KiB pieces of `filler_bytes`.
    std::chrono::milliseconds piece_pause{0};
};

using HttpHandler = std::function<PlannedHttpReply(const SeenHttpRequest&)>;

class LocalHttpServer {
  public:
    explicit LocalHttpServer(HttpHandler handler, int max_requests = 8,
                             std::chrono::seconds lifetime = std::chrono::seconds(60))
        : handler_(std::move(handler)),
          max_requests_(max_requests),
          deadline_(std::chrono::steady_clock::now() + lifetime) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0) throw std::runtime_error("test server: no socket");
        const int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 8) != 0) {
            ::close(listener_);
            throw std::runtime_error("test server: cannot listen on 127.0.0.1");
        }
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

    ~LocalHttpServer() { stop(); }

    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    void stop() {
        {
            // Under the lock, so that a pause about to wait cannot miss it.
            const std::lock_guard<std::mutex> lock(pause_mutex_);
            stopping_ = true;
        }
        stopped_.notify_all();
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) {
            ::close(listener_);
            listener_ = -1;
        }
    }

    std::uint16_t port() const { return port_; }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    std::vector<SeenHttpRequest> requests() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    std::size_t request_count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_.size();
    }
    // Blocks until `count` requests have been read, or `limit` passes;
    // whether they were.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit) const {
        std::unique_lock<std::mutex> lock(mutex_);
        return arrived_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
    }

  private:
    bool over() const { return stopping_ || std::chrono::steady_clock::now() > deadline_; }

    // Holds the reply for `span`, or until the server is stopped or its
    // lifetime is over; false in those two cases.
    bool pause(std::chrono::milliseconds span) const {
        const auto until = std::min(std::chrono::steady_clock::now() + span, deadline_);
        std::unique_lock<std::mutex> lock(pause_mutex_);
        stopped_.wait_until(lock, until, [this] { return stopping_.load(); });
        return !over();
    }

    static bool send_all(int fd, const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t done = ::send(fd, data, size, MSG_NOSIGNAL);
            if (done <= 0) return false;
            data += done;
            size -= static_cast<std::size_t>(done);
        }
        return true;
    }

    // Reads one request; false when the peer sent none.
    bool read_request(int fd, SeenHttpRequest& request) const {
        std::string data;
        char buffer[4096];
        std::size_t header_end = std::string::npos;
        while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
            if (data.size() > (1u << 20) || over()) return false;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) return false;
            data.append(buffer, static_cast<std::size_t>(got));
        }
        const std::string head = data.substr(0, header_end);
        std::string body = data.substr(header_end + 4);
        std::size_t line_end = head.find("\r\n");
        const std::string request_line = head.substr(0, line_end);
        const std::size_t space1 = request_line.find(' ');
        const std::size_t space2 = request_line.find(' ', space1 + 1);
        request.method = request_line.substr(0, space1);
        request.target = request_line.substr(space1 + 1, space2 - space1 - 1);
        std::size_t length = 0;
        while (line_end != std::string::npos) {
            const std::size_t start = line_end + 2;
            line_end = head.find("\r\n", start);
            const std::string line = head.substr(start, line_end - start);
            const std::size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            request.headers.emplace_back(line.substr(0, colon), value);
        }
        const std::string announced = request.header("Content-Length");
        if (!announced.empty()) length = std::stoul(announced);
        while (body.size() < length) {
            if (over()) return false;
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0) return false;
            body.append(buffer, static_cast<std::size_t>(got));
        }
        request.body = body.substr(0, length);
        return true;
    }

    void answer(int fd, const PlannedHttpReply& plan) const {
        if (plan.delay.count() > 0 && !pause(plan.delay)) return;
        if (plan.drop) return;
        const std::uint64_t size = plan.filler_bytes > 0 ? plan.filler_bytes : plan.body.size();
        std::string head = "HTTP/1.1 " + std::to_string(plan.status) + " " + plan.reason + "\r\n";
        for (const auto& [name, value] : plan.headers) head += name + ": " + value + "\r\n";
        if (!plan.no_length) {
            head +=
                "Content-Length: " + std::to_string(plan.cut_short ? size + 100 : size) + "\r\n";
        }
        head += "Connection: close\r\n\r\n";
        if (!send_all(fd, head.data(), head.size())) return;
        if (plan.stall_after_headers.count() > 0 && !pause(plan.stall_after_headers)) return;
        if (plan.filler_bytes > 0) {
            const std::string piece(64 * 1024, 'x');
            std::uint64_t left = plan.filler_bytes;
            while (left > 0 && !over()) {
                const std::size_t now =
                    static_cast<std::size_t>(std::min<std::uint64_t>(left, piece.size()));
                if (!send_all(fd, piece.data(), now)) return;
                left -= now;
                if (left > 0 && plan.piece_pause.count() > 0 && !pause(plan.piece_pause)) return;
            }
            return;
        }
        send_all(fd, plan.body.data(), plan.body.size());
    }

    void serve() {
        int served = 0;
        while (!over() && served < max_requests_) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 25) <= 0) continue;
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            ++served;
            SeenHttpRequest request;
            if (read_request(fd, request)) {
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    requests_.push_back(request);
                }
                arrived_.notify_all();
                answer(fd, handler_(request));
            }
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        }
    }

    HttpHandler handler_;
    int max_requests_;
    std::chrono::steady_clock::time_point deadline_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex pause_mutex_;
    mutable std::condition_variable stopped_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<SeenHttpRequest> requests_;
    std::thread thread_;
};

}  // namespace kelvara_test
