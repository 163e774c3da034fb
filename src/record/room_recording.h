#pragma once
// The recording of a watched room: the window's live recording without the window. It runs on
// the caller's thread as a live recording job of its own on the board (which alone is told its
// lines), into the room's folder. Its copy for the preview goes to a port of its own (never the
// window's): several rooms record at once, and each room's preview shows that room alone.
#include "app/context.h"
#include "app/job_report.h"
#include "app/recorder_part.h"
#include "record/live_recording.h"
#include "record/tool_job.h"

namespace qz::record {

// The live recording's settings from the program's settings.
LiveSettings live_settings(const app::Config& config);

// Records `request` with `job`'s tool runs, telling `report`; returns when the recording has
// ended and its parts are known to play. `udp_port`: where its preview copy goes; 0: none.
app::RoomRecordingResult record_room(app::Context& ctx, ToolJob& job, const app::JobReport& report,
                                     const app::RoomRecordingRequest& request, const LiveSettings& settings,
                                     int udp_port = 0);

}  // namespace qz::record
