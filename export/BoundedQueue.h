#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

// Hands values from one thread to another, holding at most `capacity` of them: the producer
// waits when it is full, the consumer when it is empty. Closing ends both waits.
template <typename T> class BoundedQueue {
public:
    explicit BoundedQueue(std::size_t capacity) : capacity(capacity) {}

    // False, with the value dropped, once the queue is closed.
    bool push(T value) {
        std::unique_lock<std::mutex> lock(mutex);
        notFull.wait(lock, [&] { return closed || items.size() < capacity; });
        if (closed) {
            return false;
        }
        items.push_back(std::move(value));
        notEmpty.notify_one();
        return true;
    }

    // The next value; none once the queue is closed and empty.
    std::optional<T> pop() {
        std::unique_lock<std::mutex> lock(mutex);
        notEmpty.wait(lock, [&] { return closed || !items.empty(); });
        if (items.empty()) {
            return std::nullopt;
        }
        T value = std::move(items.front());
        items.pop_front();
        notFull.notify_one();
        return value;
    }

    // No more pushes; pops drain what is left.
    void close() {
        std::lock_guard<std::mutex> lock(mutex);
        closed = true;
        notFull.notify_all();
        notEmpty.notify_all();
    }

private:
    std::size_t capacity;
    std::mutex mutex;
    std::condition_variable notFull;
    std::condition_variable notEmpty;
    std::deque<T> items;
    bool closed = false;
};
