// Every error the API answers with: its stable code, HTTP status and the
// server's message. The one place where the text of an error is chosen.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "common/status.h"
#include "http/handler.h"
#include "vault/vault_paths.h"

namespace nd {

enum class ApiError {
  // The frame's own refusals.
  foreign_user,
  foreign_origin,
  unknown_host,
  chunked_body,
  body_too_large,
  body_too_deep,
  server_busy,
  no_such_endpoint,
  // Request members and paths.
  not_text,
  path_outside,
  path_invalid,
  path_too_long,
  path_not_absolute,
  missing_path,
  config_too_large,
  // Reading, files and folders.
  file_not_found,
  file_empty,
  file_path_empty,
  upload_incomplete,
  bad_base64,
  bad_name,
  file_changed,
  source_not_named,
  source_not_found,
  rename_names_empty,
  original_not_found,
  folder_path_empty,
  folder_not_found,
  system_folder,
  file_delete_denied,
  file_in_use,
  file_delete_failed,
  folder_delete_denied,
  folder_in_use,
  folder_delete_failed,
  query_too_long,
  bad_limit,
  bad_offset,
  bad_sort,
  page_state_not_object,
  page_state_too_large,
  // Sync.
  local_file_not_found,
  trash_path_empty,
  not_in_trash,
  trash_file_missing,
  trash_file_unreadable,
  no_free_name,
  trash_restore_failed,
  bad_interval,
  bad_on_startup,
  // The assistant: the refusal without a key, and the service's failures
  // as the reply text carries them (answered 200).
  ai_no_key,
  ai_no_key_reply,
  ai_http_status,
  ai_network,
  ai_failed,
  // Failures reported inside the sync answers (status and connection test).
  dav_dns,
  dav_tls,
  dav_connect,
  dav_rejected,
  dav_full,
  dav_step_failed,
  dav_not_multistatus,
  dav_no_propfind,
  dav_unreadable_listing,
  dav_incomplete_listing,
  dav_local_io,
  sync_remote_emptied,
  sync_local_failed,
  sync_bad_url,
  // History (versions kept, restores, notices about it).
  history_not_written,
  history_unavailable,
  bad_version_id,
  version_not_found,
  version_damaged,
  restore_target_missing,
  bad_history_setting,
  // Vault dialect (meta, aliases, the page's graph).
  // Requests, files and the assistant under hostile input.
  cross_site_request,
  actions_not_list,
  action_dot_path,
  actions_beyond_bounds,
  config_damaged,
  // Sync under hostile servers; encryption, plans and logs.
  dav_too_long,
  dav_bad_ca_file,
  sync_cancelled,
  sync_too_deep,
  sync_too_many,
  sync_too_slow,
  sync_token_elsewhere,
  insecure_http,
  // Sync encryption, plans, sync on change.
  sync_wrong_password,
  sync_remote_plain,
  sync_remote_encrypted,
  sync_remote_mixed,
  sync_undecryptable,
  sync_running,
  bad_on_change,
  bad_keep,
  // The assistant's connection test.
  ai_key_elsewhere,
  // Retrieval by meaning: its settings, pause, and searches that need it.
  bad_retrieval,
  bad_embedding_model,
  bad_paused,
  bad_mode,
  embeddings_off,
  count_,  // not an error: the number of errors above
};

// One row of the table. `message` may hold "{}" for a variable part.
struct ApiErrorText {
  ApiError error;
  const char* code;  // lower_snake_case, stable
  int status;        // HTTP status of the answer
  const char* message;
};

// The table row of `error`.
const ApiErrorText& api_error_text(ApiError error);
// Every row, in declaration order.
std::span<const ApiErrorText> api_error_table();

// The message of `error`, each "{}" replaced by the next of `parts` (an
// unmatched "{}" by nothing).
std::string api_error_message(ApiError error, std::initializer_list<std::string_view> parts = {});

// Answers the error envelope of `error` with its status, message and code.
void send_api_error(HttpRequest& h, ApiError error, std::initializer_list<std::string_view> parts = {});

// Answers the not_text error for a TextValue's failure (its message is the
// member's name).
void send_not_text(HttpRequest& h, const Status& failure);

// The code and message of one of the frame's refusals (Dispatch::refusal_text).
RefusalText frame_refusal_text(FrameRefusal refusal);

// The error of a vault path refused by resolve_vault_path.
ApiError path_refusal_error(PathRefusal refusal);

}  // namespace nd
