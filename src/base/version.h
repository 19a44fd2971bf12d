// Build constants shown in the banner and written into export files.
#pragma once

inline constexpr const char* kVersionText = "1.02 - Oct/10/2012";
inline constexpr const char* kMakerNotice = "Sigilmaker project";
inline constexpr const char* kContactLine = "ca-support";
