/*
 * Builds the JSON bodies of the sign-in requests and sends each as a POST through the shared
 * request sender with no bearer token. The three requests that can hand over a session (password
 * login, phone verify, app-login poll) go through post_for_session. It passes a failure through
 * unchanged and otherwise narrows the reply with session_reply. Phone send and app-login start
 * return the reply as the sender gives it.
 */
#include "api/sign_in_endpoints.h"

#include "api/reply_readers.h"
#include "api/request_sender.h"

namespace kavro {

using nlohmann::json;

namespace {

// The body's keys go out in the order they are set.
Task<ApiResult<json>> post_without_token(std::shared_ptr<HttpClient> client, std::string path,
                                         nlohmann::ordered_json body) {
  auto request = api_request(*client, "POST", path, body.dump());
  // The std::nullopt token is what leaves these requests unsigned even while a session is stored;
  // the label is "POST " plus the path, for example "POST /api/auth/login".
  co_return co_await send_api_request(std::move(client), std::move(request), "POST " + path, std::nullopt);
}

// A sign-in that hands over a session: only what the commands read of it.
Task<ApiResult<json>> post_for_session(std::shared_ptr<HttpClient> client, std::string path,
                                       nlohmann::ordered_json body) {
  auto reply = co_await post_without_token(std::move(client), std::move(path), std::move(body));
  // A failed reply returns as it is, so the caller still gets the ApiError rather than an empty
  // session.
  if (!reply) co_return reply;
  co_return session_reply(*reply);
}

}  // namespace

Task<ApiResult<json>> post_login(std::shared_ptr<HttpClient> client, std::string email, std::string password) {
  nlohmann::ordered_json body;
  body["email"] = std::move(email);
  body["password"] = std::move(password);
  co_return co_await post_for_session(std::move(client), "/api/auth/login", std::move(body));
}

Task<ApiResult<json>> post_phone_send(std::shared_ptr<HttpClient> client, std::string phone) {
  nlohmann::ordered_json body;
  body["phone"] = std::move(phone);
  co_return co_await post_without_token(std::move(client), "/api/auth/phone/send", std::move(body));
}

Task<ApiResult<json>> post_phone_verify(std::shared_ptr<HttpClient> client, std::string phone, std::string code) {
  nlohmann::ordered_json body;
  body["phone"] = std::move(phone);
  body["code"] = std::move(code);
  co_return co_await post_for_session(std::move(client), "/api/auth/phone/verify", std::move(body));
}

Task<ApiResult<json>> post_app_login_start(std::shared_ptr<HttpClient> client) {
  // An explicit empty object, so the body dumps as "{}" rather than "null", which a
  // default-constructed value would give.
  co_return co_await post_without_token(std::move(client), "/api/auth/app-login/start",
                                        nlohmann::ordered_json::object());
}

Task<ApiResult<json>> post_app_login_poll(std::shared_ptr<HttpClient> client, std::string id, std::string secret) {
  nlohmann::ordered_json body;
  body["id"] = std::move(id);
  body["secret"] = std::move(secret);
  co_return co_await post_for_session(std::move(client), "/api/auth/app-login/poll", std::move(body));
}

}  // namespace kavro
