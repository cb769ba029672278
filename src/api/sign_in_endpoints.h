#pragma once
// The sign-in requests: password, phone code and the sign-in confirmed in
// the browser.  They are sent without a bearer token, also while a session
// is stored.
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

#include "api/api_error.h"
#include "api/reply_readers.h"
#include "platform/http/http_client.h"
#include "platform/base/runtime.h"

namespace kavro {

// The replies that may hand over a session (login, phone verify, poll)
// come back as session_reply (reply_readers.h) keeps them.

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

}  // namespace kavro
