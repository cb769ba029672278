#pragma once
// The sign-in requests: password, phone code and the sign-in confirmed in
// the browser.  They are sent without a bearer token, also while a session
// is stored.
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

#include "api/api_error.h"
#include "platform/http_client.h"
#include "platform/runtime.h"

namespace kavro {

// POST /api/auth/login {email, password}.
Task<ApiResult<nlohmann::json>> post_login(std::shared_ptr<HttpClient> client, std::string email,
                                           std::string password);
// POST /api/auth/phone/send {phone}.
Task<ApiResult<nlohmann::json>> post_phone_send(std::shared_ptr<HttpClient> client, std::string phone);
// POST /api/auth/phone/verify {phone, code}.
Task<ApiResult<nlohmann::json>> post_phone_verify(std::shared_ptr<HttpClient> client, std::string phone,
                                                  std::string code);
// POST /api/auth/app-login/start {}.
Task<ApiResult<nlohmann::json>> post_app_login_start(std::shared_ptr<HttpClient> client);
// POST /api/auth/app-login/poll {id, secret}.
Task<ApiResult<nlohmann::json>> post_app_login_poll(std::shared_ptr<HttpClient> client, std::string id,
                                                    std::string secret);

// The session token a sign-in reply hands over: its "token" when that is a
// JSON string of at least one character.
std::optional<std::string> reply_token(const nlohmann::json& reply);

// What the client takes of the browser sign-in's start reply.
struct AppLoginStart {
  // Empty when missing or not a JSON string.
  std::string id;
  std::string secret;
  std::string url;
  std::string code;
  // Passed on as sent, of whatever type; 600 and 2 when missing.
  nlohmann::json expires_in = 600;
  nlohmann::json interval = 2;

  // An id, a secret and an address that begins with "https://" (compared
  // byte for byte): nothing else is opened in the browser.
  bool usable() const;
};
AppLoginStart read_app_login_start(const nlohmann::json& reply);

}  // namespace kavro
