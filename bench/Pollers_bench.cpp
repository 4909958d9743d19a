// The seven integration pollers at rest: all enabled with keys, against one loopback server standing in for every
// service, on the real Qt main loop. After the first round of polls the process's processor time is read over a
// long window of wall time: the pollers' timers, the HTTP client's worker and the loopback server together, polls
// included, so the rest between polls costs less than the figure.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "App/Integrations/IntegrationPollers.h"
#include "App/State/AppState.h"
#include "App/State/KeychainStore.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Http.h"
#include "Platform/Foundation/QtMainLoop.h"
#include "Platform/Services/SecretBackend.h"
#include "support/TempHome.h"

namespace {

using namespace lf;

double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void runLoop(QCoreApplication& app, double seconds) {
    QTimer::singleShot(int(seconds * 1000), &app, &QCoreApplication::quit);
    app.exec();
}

// Every endpoint answers at once with a small, usable body.
void answerAll(httplib::Server& s) {
    auto json = [](const char* body) {
        return [body](const httplib::Request&, httplib::Response& res) { res.set_content(body, "application/json"); };
    };
    s.Get("/emails", json(R"({"data":[{"id":"e1","to":["a@b.c"],"created_at":"2026-01-01T00:00:00Z","last_event":"delivered"}],"total":1})"));
    s.Post("/v1/search", json(R"({"results":[{"id":"p1","last_edited_time":"2026-01-01T00:00:00Z"}]})"));
    s.Get("/v2/bookings", json(R"({"data":[{"id":1,"start":"2026-01-01T09:00:00Z"}]})"));
    s.Get("/v1/balance", json(R"({"available":[{"amount":100,"currency":"eur"}]})"));
    s.Get("/v1/charges", json(R"({"data":[{"id":"c1","amount":100,"currency":"eur","status":"succeeded"}]})"));
    s.Get("/v6/deployments", json(R"({"deployments":[{"uid":"d1","name":"web","state":"READY"}]})"));
    s.Get("/api/v1/executions", json(R"({"data":[{"id":"1","status":"success"}]})"));
    s.Get(R"(/api/v1/executions/1)", json(R"({"workflowData":{"name":"Sync"}})"));
    s.Get("/user", json(R"({"public_repos":3})"));
    s.Get("/user/repos", json(R"([{"stargazers_count":1}])"));
    s.Post("/graphql", json(R"({"data":{"viewer":{"login":"a"}}})"));
}

void BM_PollersIdleCpu(benchmark::State& state) {
    int argc = 1;
    char name[] = "Pollers_bench";
    char* argv[] = {name, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    test::TempHome home;
    QCoreApplication app(argc, argv);
    QtMainLoop loop;
    Defaults defaults(home.path() / "defaults.json");
    AppStateEnvironment env;
    env.defaults = &defaults;
    env.clock = &loop.clock();
    env.loop = &loop;
    AppState appState(std::move(env));

    httplib::Server server;
    answerAll(server);
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    for (const char* api : {integration_api::github, integration_api::stripe, integration_api::vercel,
                            integration_api::notion, integration_api::calcom, integration_api::resend})
        Http::setHostOverride(api, base);

    KeychainStore keys(std::make_shared<InMemorySecretBackend>());
    for (const char* k : {"github-token", "stripe-api-key", "vercel-token", "notion-api-key", "calcom-api-key",
                          "resend-api-key", "n8n-api-key"})
        keys.set(k, "bench-key");
    keys.set("n8n-url", base);
    Http http(&loop);
    IntegrationPollers pollers(PollerEnvironment{&appState, &loop, &http, &keys, nullptr, nullptr});
    for (const char* p : {"n8n", "vercel", "resend", "github", "stripe", "calcom", "notion"}) pollers.start(p);

    // The first round: every poller has answered once by 16 s.
    runLoop(app, 17);
    const double window = std::getenv("LF_POLLERS_WINDOW") ? std::atof(std::getenv("LF_POLLERS_WINDOW")) : 120;
    for (auto _ : state) {
        const double cpu0 = cpuSeconds();
        const auto wall0 = std::chrono::steady_clock::now();
        runLoop(app, window);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        const double cpu = cpuSeconds() - cpu0;
        state.SetIterationTime(wall);
        state.counters["cpu_percent_of_a_core"] = 100.0 * cpu / wall;
        state.counters["window_s"] = wall;
    }
    state.counters["resend_loaded"] = appState.resendTotal.get().has_value();
    state.counters["calcom_loaded"] = appState.calcomLoaded.get();
    server.stop();
    serving.join();
    Http::clearHostOverrides();
}

BENCHMARK(BM_PollersIdleCpu)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
