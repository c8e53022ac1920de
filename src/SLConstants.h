// SPDX-License-Identifier: MIT
#pragma once

#include "SLBuildConfig.h"

// The status service. The host is one build value; the base URL, the name that
// reachability watches and the unreachable text are all formed from it.
inline constexpr char kGithubAPIURLString[] = "https://" SKYLAMP_STATUS_HOST "/api/";
inline constexpr char kGithubReachabilityString[] = SKYLAMP_STATUS_HOST;
#if SKYLAMP_STATUS_API_STATUSPAGE
inline constexpr char kGithubMainAPIString[] = "v2/status.json";
#else
inline constexpr char kGithubMainAPIString[] = "last-message.json";
#endif
inline constexpr bool kGithubSpeaksStatusPage = SKYLAMP_STATUS_API_STATUSPAGE;
inline constexpr char kGithubStatusKey[] = "status";
inline constexpr char kGithubMessageKey[] = "body";
inline constexpr char kGithubDateKey[] = "created_on";
inline constexpr char kGithubNormalStatus[] = "good";
inline constexpr char GITHUB_UNREACHABLE[] = SKYLAMP_STATUS_HOST " is unreachable.";

// Settings keys, named by their own text.
namespace SLSettingsKey {
inline constexpr char openAtLogin[] = "openAtLogin";
inline constexpr char refreshInterval[] = "refreshInterval";
inline constexpr char downRefreshInterval[] = "downRefreshInterval";
} // namespace SLSettingsKey
