/*
 * Relays bytes between a local client and a local server with a fixed per-direction delay. One
 * acceptor thread polls the listener; for each accepted client it connects to the target and
 * starts four threads, one reader and one writer per direction. Each reader and writer hand data
 * through their Pump under its mutex and condition variable. Shutdown runs in a fixed order: stop
 * accepting, shut sockets and mark pumps ended, join, then close.
 */
#pragma once
// A TCP relay on 127.0.0.1 that stands in for a distant server: every byte is held for half
// the round trip in each direction, then passed on as it came. Nothing limits the bytes in
// flight, so it adds latency, not a bandwidth cap. Each accepted connection gets its own
// connection to `target_port` and two pumps (a reader and a writer thread per direction);
// the destructor shuts every socket down and joins every thread.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

class DelayRelay {
public:
    // Binding port 0 lets the kernel pick a free port, which getsockname reads back into m_port.
    // Half the round trip goes each way; integer division truncates, so 101 ms gives 50 ms per
    // direction.
    DelayRelay(std::uint16_t target_port, std::chrono::milliseconds round_trip)
        : m_target(target_port)
        , m_delay(round_trip / 2)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listener, 16) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("relay: cannot listen on 127.0.0.1");
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { accept_loop(); });
    }

    // The acceptor is joined first so no pair or thread is added while the lists are walked.
    // Shutting sockets down makes blocked recv calls return, ending the readers, and setting ended
    // wakes the writers. File descriptors are closed only after every thread has joined, so none
    // is closed while in use.
    ~DelayRelay()
    {
        m_stopping = true;
        m_acceptor.join();
        {
            std::lock_guard lock(m_mutex);
            for (auto const& pair : m_pairs) {
                ::shutdown(pair->client, SHUT_RDWR);
                ::shutdown(pair->server, SHUT_RDWR);
                for (auto* pump : { &pair->up, &pair->down }) {
                    std::lock_guard queue_lock(pump->mutex);
                    pump->ended = true;
                    pump->ready.notify_all();
                }
            }
        }
        for (auto& thread : m_threads)
            thread.join();
        for (auto const& pair : m_pairs) {
            ::close(pair->client);
            ::close(pair->server);
        }
        ::close(m_listener);
    }

    DelayRelay(DelayRelay const&) = delete;
    DelayRelay& operator=(DelayRelay const&) = delete;

    std::uint16_t port() const { return m_port; }

private:
    using Clock = std::chrono::steady_clock;

    // One direction: chunks read from one socket, each due at its arrival plus the delay.
    struct Pump {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::pair<Clock::time_point, std::string>> chunks;
        bool ended = false; // the reading side has seen the end (or the relay is stopping)
    };

    struct Pair {
        int client = -1;
        int server = -1;
        Pump up;   // client to server
        Pump down; // server to client
    };

    static sockaddr_in loopback(std::uint16_t port)
    {
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        return address;
    }

    static void no_delay(int fd)
    {
        int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }

    // Each recv becomes one chunk stamped with its due time. The mutex is taken only after recv
    // returns, so a blocked read never holds up the writer. A result of zero or below covers both
    // end of stream and error.
    void read_into(int from, Pump& pump)
    {
        std::string buffer(256 * 1024, '\0');
        while (true) {
            ssize_t got = ::recv(from, buffer.data(), buffer.size(), 0);
            std::lock_guard lock(pump.mutex);
            if (got <= 0) {
                pump.ended = true;
                pump.ready.notify_all();
                return;
            }
            pump.chunks.emplace_back(Clock::now() + m_delay, buffer.substr(0, static_cast<std::size_t>(got)));
            pump.ready.notify_all();
        }
    }

    // Chunks enter in arrival order with the same delay, so due times never decrease and only the
    // front needs checking. After the end is seen, queued chunks are still sent before the
    // half-close. The lock is released during send so the reader can keep queuing. A failed send
    // returns without shutting the other side down.
    void write_from(Pump& pump, int to)
    {
        std::unique_lock lock(pump.mutex);
        while (true) {
            pump.ready.wait(lock, [&] { return pump.ended || !pump.chunks.empty(); });
            if (pump.chunks.empty()) {
                ::shutdown(to, SHUT_WR); // pass the end on
                return;
            }
            auto due = pump.chunks.front().first;
            // wait_until can wake early on a notify for a new chunk, so the loop checks the
            // front's due time again.
            if (Clock::now() < due) {
                pump.ready.wait_until(lock, due);
                continue;
            }
            std::string chunk = std::move(pump.chunks.front().second);
            pump.chunks.pop_front();
            lock.unlock();
            for (std::size_t sent = 0; sent < chunk.size();) {
                ssize_t wrote = ::send(to, chunk.data() + sent, chunk.size() - sent, MSG_NOSIGNAL);
                if (wrote <= 0)
                    return;
                sent += static_cast<std::size_t>(wrote);
            }
            lock.lock();
        }
    }

    void accept_loop()
    {
        while (!m_stopping) {
            pollfd waiting { m_listener, POLLIN, 0 };
            // The 50 ms poll timeout bounds how long the destructor's join waits for the loop to
            // notice m_stopping.
            if (::poll(&waiting, 1, 50) <= 0)
                continue;
            int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in target = loopback(m_target);
            // When the target cannot be reached, the accepted client is closed and dropped.
            if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
                ::close(client);
                if (server >= 0)
                    ::close(server);
                continue;
            }
            no_delay(client);
            no_delay(server);
            auto pair = std::make_unique<Pair>();
            pair->client = client;
            pair->server = server;
            // The raw pointer stays valid because m_pairs owns each Pair until the destructor,
            // after every thread is joined.
            Pair* p = pair.get();
            std::lock_guard lock(m_mutex);
            m_pairs.push_back(std::move(pair));
            m_threads.emplace_back([this, p] { read_into(p->client, p->up); });
            m_threads.emplace_back([this, p] { write_from(p->up, p->server); });
            m_threads.emplace_back([this, p] { read_into(p->server, p->down); });
            m_threads.emplace_back([this, p] { write_from(p->down, p->client); });
        }
    }

    std::uint16_t m_target;
    Clock::duration m_delay;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    // Atomic because the destructor writes it while the acceptor thread reads it.
    std::atomic<bool> m_stopping = false;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Pair>> m_pairs;
    std::vector<std::thread> m_threads;
    std::thread m_acceptor;
};

}
