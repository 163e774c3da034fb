/*
 * Records one watched room on the caller's thread, start to finish. It checks the stream address
 * and creates the room's folder, and either failure ends the job on the board before any tool
 * runs. Otherwise it picks the first free "zhibo_" file base and hands a LiveRecording a fixed
 * address source, and run() blocks until that recording stops, gives up or fails. Afterwards it
 * reports the parts, joins them if the settings ask for it, keeps only the parts ffmpeg can
 * measure, and ends the job with an ending derived from how the recording ended.
 */
#include "record/room_recording.h"

#include <algorithm>

#include "app/logs.h"
#include "platform/fs.h"
#include "record/media_tools.h"
#include "record/recording_jobs.h"
#include "record/tool_runner.h"

namespace qz::record {
namespace {

// The parts that play, with their lengths on the disk.
std::vector<app::JobPart> playable_parts(const std::string& ffmpeg, const std::vector<RecordedPart>& parts) {
  // A part whose length cannot be read, or reads as zero seconds, is left out, so a file ffmpeg
  // cannot open never counts as kept.
  std::vector<app::JobPart> playable;
  for (const RecordedPart& part : parts)
    if (const auto seconds = seconds_on_disk(ffmpeg, part.file); seconds && *seconds > 0)
      playable.push_back({part.file, *seconds});
  return playable;
}

// The line that said why the job ended: the recording's own, else the last the job said (the
// tool's, when it never started).
std::string ending_line(const app::Context& ctx, app::JobId id, const LiveRecording& recording, LiveEnd end) {
  // After a stop, the recording's own reason is returned even when it is empty, so the job's last
  // board line is never mistaken for a cause.
  if (!recording.end_reason().empty() || end == LiveEnd::kStopped) return recording.end_reason();
  const auto job = ctx.jobs.job(id);
  return job ? job->line : std::string();
}

}  // namespace

LiveSettings live_settings(const app::Config& config) {
  LiveSettings settings;
  // A negative reconnect setting becomes 0, and the stall limit is at least one second, so a
  // configured 0 gives 1.
  settings.reconnect_for = std::chrono::seconds(std::max(config.reconnect_seconds, 0));
  settings.stall_after = std::chrono::seconds(std::max(config.stall_seconds, 1));
  return settings;
}

app::RoomRecordingResult record_room(app::Context& ctx, ToolJob& job, const app::JobReport& report,
                                     const app::RoomRecordingRequest& request, const LiveSettings& settings,
                                     int udp_port) {
  app::RoomRecordingResult result;
  result.job = report.id();
  // Called before any check, so the caller learns the job id even for a request refused just
  // below.
  if (request.on_job) request.on_job(result.job);
  report.first_line("开始下载：" + request.address);
  if (const std::string refused = check_stream_address(request.address); !refused.empty()) {
    report.line(refused);
    result.reason = refused;
    result.ending = app::JobEnding::NoAddress;
    report.end(result.ending);
    return result;
  }
  if (!platform::make_directories(request.folder)) {
    result.reason = "无法创建文件夹：" + request.folder;
    report.line(result.reason);
    result.ending = app::JobEnding::CannotWrite;
    report.end(result.ending);
    return result;
  }
  // With zhibo_1.mp4 and zhibo_2.mp4 already in the folder, the base ends in zhibo_3.
  const std::string base = first_free_file_base(request.folder, "zhibo_");
  report.open_line("保存位置：" + base);
  const std::string log_prefix = "【" + request.room + "】";
  LiveRecording recording(ctx, job, report, settings, AddressSource::fixed(request.address, request.fresh_address),
                          udp_port);
  recording.set_events({request.on_started, request.on_dropped, log_prefix});
  const LiveEnd end = recording.run(request.address, base);

  const std::string ffmpeg = ffmpeg_program(ctx);
  const auto& parts = recording.parts();
  // A single part needs no listing; several appear only after the stream dropped and was
  // reconnected.
  if (parts.size() > 1) {
    report.line(parts_text(parts));
    app::write_run_log(ctx.program_folder, log_prefix + parts_text(parts));
  }
  if (ctx.config.join_parts && parts.size() > 1)
    join_parts(ffmpeg, parts, base, [&](const std::string& line) {
      report.line(line);
      app::write_run_log(ctx.program_folder, log_prefix + line);
    });
  // Measured on the recorded parts, whether or not they were joined above.
  result.parts = playable_parts(ffmpeg, parts);
  report.set_parts(result.parts);
  // Only kGaveUp counts as ending by itself; a stop or a tool failure does not.
  result.ended_by_itself = end == LiveEnd::kGaveUp;
  result.reason = ending_line(ctx, result.job, recording, end);
  // Whether ffmpeg exists lets the ending tell a missing tool apart from a recording that kept
  // nothing.
  result.ending = live_job_ending(end, !result.parts.empty(), platform::file_exists(ffmpeg));
  report.end(result.ending);
  return result;
}

}  // namespace qz::record
