#!/usr/bin/perl
# ramped_stream.pl CAPTURE RENDER: checks that a capture of the audio library's output
# (16-bit stereo frames, raw) is one tune played from its beginning, with pauses, as the
# library plays it: silence, then stretches of the tune, each faded in over its first
# 220 frames (5 ms at 44.1 kHz; frame i at int(sample * i / 220)) and ended by a fade-out
# over 220 frames (frame i at int(sample * (219 - i) / 220)) or by the end of the capture,
# with silence between. Each stretch goes on with the frame of the tune after the last one
# of the stretch before, fade-out included: none lost, none repeated, none changed. RENDER
# is the tune rendered offline in the library's blocks (tune_render.exe), longer than what
# the capture holds.
# Prints one line per stretch, "stretch CAPTURE_FRAME TUNE_FRAME FRAMES fade|end", and the
# longest silence between two stretches: "silence FRAMES". Exit status 0, or 1 with the
# reason when the capture is not such a stream.
use strict;
use warnings;

my $RAMP = 220;
@ARGV == 2 or die "usage: ramped_stream.pl CAPTURE RENDER\n";

sub samples {
  my ($path) = @_;
  open my $file, '<:raw', $path or die "cannot read $path\n";
  local $/;
  my $bytes = <$file>;
  return [unpack('s<*', $bytes)];
}
my $capture = samples($ARGV[0]);
my $render = samples($ARGV[1]);
my $capture_frames = int(@$capture / 2);
my $render_frames = int(@$render / 2);

sub fail { print "$_[0]\n"; exit 1; }
sub level { my ($sample, $level) = @_; return int($sample * $level / $RAMP); }
# Whether capture frame $at is tune frame $tune_at at $level (0..$RAMP) of its level.
sub same {
  my ($at, $tune_at, $level) = @_;
  return $capture->[2 * $at] == level($render->[2 * $tune_at], $level)
      && $capture->[2 * $at + 1] == level($render->[2 * $tune_at + 1], $level);
}
sub silent { my ($at) = @_; return $capture->[2 * $at] == 0 && $capture->[2 * $at + 1] == 0; }

my ($at, $tune_at, $longest_silence, $stretches) = (0, 0, 0, 0);
while (1) {
  my $silence_from = $at;
  $at++ while $at < $capture_frames && silent($at);
  last if $at >= $capture_frames;
  $longest_silence = $at - $silence_from if $stretches > 0 && $at - $silence_from > $longest_silence;
  # The stretch begins where its first frame that is not silent, faded in, falls here.
  my $lead = 0;
  $lead++ while $tune_at + $lead < $render_frames
      && level($render->[2 * ($tune_at + $lead)], $lead < $RAMP ? $lead : $RAMP) == 0
      && level($render->[2 * ($tune_at + $lead) + 1], $lead < $RAMP ? $lead : $RAMP) == 0;
  my $start = $at - $lead;
  fail("sound at capture frame $at is not tune frame " . ($tune_at + $lead)) if $start < $silence_from;
  my $n = 0;
  $n++ while $start + $n < $capture_frames && $tune_at + $n < $render_frames
      && same($start + $n, $tune_at + $n, $n < $RAMP ? $n : $RAMP);
  if ($start + $n >= $capture_frames) {
    print "stretch $start $tune_at $n end\n";
    $stretches++;
    last;
  }
  fail("the render is too short") if $tune_at + $n >= $render_frames;
  fail("capture frame " . ($start + $n) . " breaks the fade-in of tune frame $tune_at") if $n < $RAMP;
  # Where the stretch parts from the tune, a fade-out began at most $RAMP frames before.
  my $cut;
  for my $candidate (($start + $n - $RAMP > $start ? $start + $n - $RAMP : $start) .. $start + $n) {
    my $ok = 1;
    for my $i (0 .. $RAMP - 1) {
      last if $candidate + $i >= $capture_frames;
      if (!same($candidate + $i, $tune_at + $candidate - $start + $i, $RAMP - 1 - $i)) { $ok = 0; last; }
    }
    if ($ok) { $cut = $candidate; last; }
  }
  fail("capture frame " . ($start + $n) . " is neither tune frame " . ($tune_at + $n) . " nor a fade-out")
    unless defined $cut;
  print "stretch $start $tune_at ", $cut - $start, " fade\n";
  $stretches++;
  $tune_at += $cut - $start + $RAMP;
  $at = $cut + $RAMP;
}
fail("no music in the capture") if $stretches == 0;
print "silence $longest_silence\n";
