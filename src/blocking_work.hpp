#pragma once
// A command's work on the blocking pool. run_blocking is the one place where a task that did
// not complete (an exception escaped it) becomes the command's error, "<failure>: <what()>".
// run_with_cached_model lends the model of a cache slot to such a task: taken out before (the
// slot stays empty while the task runs), loaded on first use when the slot was empty, put back
// after a success; a failed task loses it, and the next command that needs it loads it again.

#include <functional>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "errors.hpp"
#include "runtime.hpp"
#include "slot.hpp"

namespace app {

// What a task that did not complete fails with: its kind and the text before the exception's.
struct TaskFailure {
    ErrorKind kind;
    std::string_view text; // "Embedding task panicked"
};

// Runs `work` on `pool` and waits for what it returns.
template<class F>
auto run_blocking(BlockingPool& pool, TaskFailure failure, F&& work) -> Result<std::invoke_result_t<F&>>
{
    auto outcome = pool.run(work);
    if (!outcome)
        return make_error(failure.kind, "{}: {}", failure.text, outcome.error());
    return std::move(*outcome);
}

// The model lent to one task. Not thread-safe: it belongs to that task alone.
template<class Model>
class LentModel {
public:
    using Loader = std::move_only_function<Result<std::unique_ptr<Model>>()>;

    LentModel(std::unique_ptr<Model> model, Loader load)
        : m_model(std::move(model))
        , m_load(std::move(load))
    {
    }

    // The cached model, or a freshly loaded one; the loader's error otherwise.
    Result<Model*> get()
    {
        if (!m_model)
            m_model = TRY(m_load());
        return m_model.get();
    }

    std::unique_ptr<Model> release() { return std::move(m_model); }

private:
    std::unique_ptr<Model> m_model;
    Loader m_load;
};

// Runs `work(LentModel<Model>&)`, which returns a Result, on `pool` with the model of `cache`,
// and gives back that Result.
// A model put in the slot meanwhile is dropped for the one that comes back.
template<class Model, class Work>
auto run_with_cached_model(BlockingPool& pool, Slot<std::unique_ptr<Model>>& cache, TaskFailure failure,
    typename LentModel<Model>::Loader load, Work&& work) -> std::invoke_result_t<Work&, LentModel<Model>&>
{
    LentModel<Model> lent(cache.take(), std::move(load));
    auto result = TRY(run_blocking(pool, failure, [&] { return work(lent); }));
    if (result) {
        if (auto model = lent.release())
            cache.replace(std::move(model));
    }
    return result;
}

}
