// SPDX-License-Identifier: MIT
#pragma once

#include "SLBuildConfig.h"

// The status service. The host is one build value; the base URL, the name that
// reachability watches and the unreachable text are all formed from it.
inline constexpr char kGithubAPIURLString[] = "https://" SKYLAMP_STATUS_HOST "/api/";
inline constexpr char kGithubReachabilityString[] = SKYLAMP_STATUS_HOST;

// The two status APIs: the retired last-message one, and GitHub's Statuspage of today.
enum class SLStatusAPI { Legacy, StatusPage };
inline constexpr SLStatusAPI kGithubStatusAPI
    = SKYLAMP_STATUS_API_STATUSPAGE ? SLStatusAPI::StatusPage : SLStatusAPI::Legacy;
inline constexpr bool kGithubSpeaksStatusPage = kGithubStatusAPI == SLStatusAPI::StatusPage;
inline constexpr char kGithubLegacyMainAPIString[] = "last-message.json";
// The summary carries the status of status.json, plus the components and the open incidents.
inline constexpr char kGithubStatusPageMainAPIString[] = "v2/summary.json";
inline constexpr const char *SLMainAPIStringFor(SLStatusAPI api)
{
    return api == SLStatusAPI::StatusPage ? kGithubStatusPageMainAPIString : kGithubLegacyMainAPIString;
}
inline constexpr const char *kGithubMainAPIString = SLMainAPIStringFor(kGithubStatusAPI);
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
inline constexpr char iconColor[] = "iconColor";
} // namespace SLSettingsKey
