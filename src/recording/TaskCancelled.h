#pragma once
// The outcome of asynchronous work that was abandoned before it finished.

namespace norvale {

struct TaskCancelled {
    friend bool operator==(const TaskCancelled&, const TaskCancelled&) = default;
};

}  // namespace norvale
