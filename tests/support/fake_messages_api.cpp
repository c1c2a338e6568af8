#include "fake_messages_api.h"

#include <regex>
#include <set>
#include <stdexcept>

namespace halvo::testing {
namespace {

using nlohmann::json;

MessagesReply invalid(const std::string& message) {
  return {400, FakeMessagesApi::error_body("invalid_request_error", message)};
}

bool non_empty_content(const json& content) {
  if (content.is_string()) return !content.get_ref<const std::string&>().empty();
  return content.is_array() && !content.empty();
}

// The checks of the request body that the real service makes and that a faulty page could
// trip: the shape of model, limits, tools and messages, and the pairing of tool uses with
// their results.
std::optional<std::string> body_fault(const json& body) {
  if (!body.is_object()) return "body: Input should be an object";
  if (!body.contains("model") || !body["model"].is_string()) return "model: Field required";
  if (!body.contains("max_tokens") || !body["max_tokens"].is_number_integer() ||
      body["max_tokens"].get<long long>() < 1)
    return "max_tokens: Field required";
  if (body.contains("system") && !body["system"].is_string() && !body["system"].is_array())
    return "system: Input should be a valid string";
  if (body.contains("tools")) {
    if (!body["tools"].is_array()) return "tools: Input should be a valid list";
    static const std::regex kName("^[a-zA-Z0-9_-]{1,64}$");
    std::set<std::string> names;
    for (std::size_t i = 0; i < body["tools"].size(); ++i) {
      const json& tool = body["tools"][i];
      const std::string at = "tools." + std::to_string(i);
      if (!tool.is_object() || !tool.contains("name") || !tool["name"].is_string() ||
          !std::regex_match(tool["name"].get<std::string>(), kName))
        return at + ".name: String should match pattern '^[a-zA-Z0-9_-]{1,64}$'";
      if (!names.insert(tool["name"].get<std::string>()).second)
        return "tools: Tool names must be unique.";
      if (!tool.contains("input_schema") || !tool["input_schema"].is_object() ||
          tool["input_schema"].value("type", "") != "object")
        return at + ".input_schema: Input should be a valid dictionary with type object";
    }
  }
  if (!body.contains("messages") || !body["messages"].is_array()) return "messages: Field required";
  const json& messages = body["messages"];
  if (messages.empty()) return "messages: at least one message is required";
  std::set<std::string> open_tool_uses;  // of the previous assistant message
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const json& m = messages[i];
    const std::string at = "messages." + std::to_string(i);
    if (!m.is_object() || !m.contains("role") || !m.contains("content"))
      return at + ": Field required";
    const std::string role = m["role"].is_string() ? m["role"].get<std::string>() : "";
    if (role != "user" && role != "assistant")
      return at + ".role: Input should be 'user' or 'assistant'";
    if (i == 0 && role != "user") return "messages: first message must use the \"user\" role";
    const json& content = m["content"];
    if (!content.is_string() && !content.is_array())
      return at + ".content: Input should be a valid list";
    const bool last = i + 1 == messages.size();
    if (!non_empty_content(content) && !(last && role == "assistant"))
      return at +
             ": all messages must have non-empty content except for the optional final assistant "
             "message";
    std::set<std::string> uses, results;
    if (content.is_array()) {
      for (const json& block : content) {
        const std::string type = block.is_object() ? block.value("type", "") : "";
        if (type == "text") {
          if (!block.contains("text") || !block["text"].is_string())
            return at + ".content: text block without text";
        } else if (type == "tool_use") {
          if (role != "assistant")
            return at + ": tool_use blocks may only appear in assistant messages";
          uses.insert(block.value("id", ""));
        } else if (type == "tool_result") {
          if (role != "user") return at + ": tool_result blocks may only appear in user messages";
          results.insert(block.value("tool_use_id", ""));
        } else {
          return at + ".content: Input tag '" + type +
                 "' found does not match any of the expected tags";
        }
      }
    }
    for (const std::string& id : results) {
      if (!open_tool_uses.contains(id))
        return at + ".content: unexpected `tool_use_id` found in `tool_result` blocks: " + id +
               ". Each `tool_result` block must have a corresponding `tool_use` block in the "
               "previous message.";
    }
    if (!open_tool_uses.empty()) {
      for (const std::string& id : open_tool_uses) {
        if (!results.contains(id))
          return "messages." + std::to_string(i - 1) +
                 ": `tool_use` ids were found without `tool_result` blocks immediately after: " +
                 id +
                 ". Each `tool_use` block must have a corresponding `tool_result` block in the "
                 "next message.";
      }
    }
    open_tool_uses = role == "assistant" ? uses : std::set<std::string>{};
    if (last && !open_tool_uses.empty())
      return at + ": `tool_use` ids were found without `tool_result` blocks immediately after: " +
             *open_tool_uses.begin() +
             ". Each `tool_use` block must have a corresponding `tool_result` block in the next "
             "message.";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> MessagesRequest::header(const std::string& name) const {
  auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

std::string FakeMessagesApi::error_body(const std::string& kind, const std::string& message) {
  return nlohmann::ordered_json{{"type", "error"},
                                {"error", {{"type", kind}, {"message", message}}}}
      .dump();
}

FakeMessagesApi::FakeMessagesApi(std::string api_key, int port)
    : api_key_(std::move(api_key)), server_(std::make_unique<httplib::Server>()) {
  server_->set_tcp_nodelay(true);
  auto route = [this](const httplib::Request& req, httplib::Response& res) {
    MessagesRequest rec{req.method, req.path, req.headers, req.body};
    MessagesReply reply;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(rec);
    }
    if (req.method != "POST" || req.path != "/v1/messages") {
      reply = {404, error_body("not_found_error", "Not Found")};
    } else if (auto refused = refusal(rec)) {
      reply = std::move(*refused);
    } else {
      std::lock_guard lock(mutex_);
      if (!script_.empty()) {
        reply = std::move(script_.front());
        script_.pop_front();
      } else {
        reply.body =
            nlohmann::ordered_json{
                {"id", "msg_" + std::to_string(next_id_++)},
                {"type", "message"},
                {"role", "assistant"},
                {"model", "fake"},
                {"content", nlohmann::ordered_json::array({{{"type", "text"}, {"text", "Done."}}})},
                {"stop_reason", "end_turn"},
                {"usage", {{"input_tokens", 1}, {"output_tokens", 1}}}}
                .dump();
      }
    }
    serve(reply, res);
  };
  server_->Post(".*", route);
  server_->Get(".*", route);
  if (port > 0) {
    if (!server_->bind_to_port("127.0.0.1", port))
      throw std::runtime_error("fake Messages API: port taken");
    port_ = port;
  } else {
    port_ = server_->bind_to_any_port("127.0.0.1");
  }
  if (port_ <= 0) throw std::runtime_error("fake Messages API: no free port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeMessagesApi::~FakeMessagesApi() {
  shaper_.stop();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeMessagesApi::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeMessagesApi::push(MessagesReply reply) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(reply));
}

void FakeMessagesApi::push_message(nlohmann::json content, const std::string& stop_reason,
                                   int input_tokens, int output_tokens) {
  std::lock_guard lock(mutex_);
  nlohmann::ordered_json message{
      {"id", "msg_" + std::to_string(next_id_++)},
      {"type", "message"},
      {"role", "assistant"},
      {"model", "fake"},
      {"content", std::move(content)},
      {"stop_reason", stop_reason},
      {"usage", {{"input_tokens", input_tokens}, {"output_tokens", output_tokens}}}};
  script_.push_back({200, message.dump()});
}

void FakeMessagesApi::set_strict(bool on) {
  std::lock_guard lock(mutex_);
  strict_ = on;
}

std::vector<MessagesRequest> FakeMessagesApi::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::optional<MessagesReply> FakeMessagesApi::refusal(const MessagesRequest& request) const {
  {
    std::lock_guard lock(mutex_);
    if (!strict_) return std::nullopt;
  }
  if (request.header("x-api-key") != api_key_) {
    return MessagesReply{401, error_body("authentication_error", "invalid x-api-key")};
  }
  if (request.header("anthropic-version") != "2023-06-01") {
    return invalid("anthropic-version: header is required");
  }
  auto type = request.header("content-type");
  if (!type || !type->starts_with("application/json")) {
    return invalid("content-type: must be application/json");
  }
  json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded()) return invalid("There was an error parsing the body of your request");
  if (auto fault = body_fault(body)) return invalid(*fault);
  return std::nullopt;
}

void FakeMessagesApi::serve(const MessagesReply& reply, httplib::Response& res) {
  FakeReply shaped{reply.status,
                   reply.body,
                   reply.content_type,
                   reply.headers,
                   reply.cut_short_by > 0 ? FakeReply::Mode::CutShort : reply.mode,
                   reply.delay,
                   reply.piece,
                   reply.cut_short_by};
  shaper_.serve(std::move(shaped), shaper_.generation(), res);
}

}  // namespace halvo::testing
