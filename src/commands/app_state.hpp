// What lives as long as the process: the agent slot, the model server that start_server keeps, the
// display connection the captures reuse, the sign-in flow and the one callback listener that serves it, and the
// cloud-sync threads. Made once at start-up by the shell and handed by reference to whatever needs a part of it; never
// copied, never a function-level static.
#pragma once

#include "agent/agent.hpp"
#include "auth/pending_oauth.hpp"
#include "jira/pkce_verifier.hpp"
#include "model/model_server.hpp"
#include "oauth/callback_listener.hpp"
#include "platform/screen.hpp"
#include "sync/sync_thread.hpp"

namespace ombrelith::commands {

struct AppState {
  agent::AgentSlot slot;
  model::ModelServerProcess model_server;
  platform::ScreenGrabber screen;
  auth::PendingOAuth pending_oauth;
  jira::JiraPkceVerifier jira_pkce;           // the Jira-only link's pending verifier and state
  oauth::CallbackListener callback_listener;  // serves whichever of the two flows started last
  sync::CloudSyncService cloud_sync;          // one sync thread per store, one run per store at a time
};

}  // namespace ombrelith::commands
