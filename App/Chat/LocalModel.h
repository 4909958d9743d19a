#pragma once
// The user's local model server (Ollama or LM Studio, connected in Settings → Chat) as the app's own language model:
// a conversation that keeps its dialogue, answers the model's tool calls in between, and reports the reply text
// as it grows. Ollama's reply is read as it streams (its /api/chat); LM Studio's arrives whole
// (/v1/chat/completions). Main thread only.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Foundation/Http.h"
#include "Platform/Foundation/Task.h"

namespace lf {

class AppState;

// A tool the model may call: its name, what it is for, its text arguments (name and guide, in order) and what it
// does; the text it returns goes back to the model.
struct LocalModelTool {
    std::string name;
    std::string description;
    std::vector<std::pair<std::string, std::string>> arguments;
    std::function<Task<std::string>(std::map<std::string, std::string>)> call;
};

// Kept apart from the chat's providers, whose header brings the drawing colours along.
enum class LocalServerKind { ollama, lmstudio };

struct LocalModelServer {
    LocalServerKind provider = LocalServerKind::ollama;
    std::string baseURL;
    std::string model;
    bool operator==(const LocalModelServer&) const = default;
};

// The server the app's own model work goes to: the chat's provider when it is a connected local one, else a
// connected Ollama, else a connected LM Studio. None when neither is connected.
std::optional<LocalModelServer> connectedLocalModel(const AppState& state);
// The same for the app's central state, none before it exists.
std::optional<LocalModelServer> connectedLocalModel();
// Why there is no local model, for the options that need one.
std::string localModelMissingText();

class LocalModelConversation {
  public:
    // Tool calls answered in one turn before the model must reply in words.
    static constexpr int kMaxToolRounds = 4;

    LocalModelConversation(Http& http, LocalModelServer server, std::string instructions,
                           std::vector<LocalModelTool> tools, double timeoutSeconds = 120);
    ~LocalModelConversation();

    const LocalModelServer& server() const { return server_; }
    // Loads the model ahead of the first turn (Ollama only); nothing is awaited.
    void prewarm();
    // One turn: the prompt as the user's message, then the model's reply. onSnapshot gets the whole reply text so
    // far each time it grows (the words of every round, tool calls answered in between). Nothing when the server
    // failed or gave no usable answer; the dialogue then keeps only what was answered.
    Task<std::optional<std::string>> send(std::string prompt, std::function<Task<void>(std::string)> onSnapshot);

    struct Round;

  private:
    Task<std::optional<Round>> ollamaRound(std::function<Task<void>(std::string)> onText);
    Task<std::optional<Round>> openAIRound();
    std::string body(bool stream) const;

    Http& http_;
    LocalModelServer server_;
    std::vector<LocalModelTool> tools_;
    double timeout_;
    struct Dialogue;
    std::unique_ptr<Dialogue> dialogue_;
    CancelHandle prewarm_;
};

}  // namespace lf
