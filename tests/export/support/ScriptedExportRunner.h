#pragma once
// An export run the test drives: it records the options of every run made, hands the test its
// progress callback and stop token, and ends when the test resumes `end`.

#include "export/ExportModel.h"
#include "export/ExportRunner.h"
#include "platform/core/Continuation.h"

#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

namespace norvale::test {

struct ExportScript {
    std::vector<ExportOptions> options;   // of every run made
    ExportRunner::Progress progress;
    std::optional<platform::Continuation<ExportRunner::Result>> end;
    std::stop_token stop;
};

class ScriptedExportRunner final : public ExportRunner {
public:
    explicit ScriptedExportRunner(std::shared_ptr<ExportScript> script) : m_script(std::move(script)) {}
    QCoro::Task<Result> run(Progress progress, std::stop_token stop) override {
        platform::Continuation<Result> end(stop);
        m_script->progress = std::move(progress);
        m_script->end = end;
        m_script->stop = stop;
        std::optional<Result> result = co_await end;
        co_return result ? std::move(*result) : Result(platform::unexpected(ExportFailure::cancelled()));
    }

private:
    std::shared_ptr<ExportScript> m_script;
};

}  // namespace norvale::test
