import { useQuery } from '@tanstack/react-query';
import { useEffect, useId, useState } from 'react';
import { get, post } from '@/lib/api';
import { inApp } from '@/lib/bridge';
import { size } from '@/lib/format';
import { Choice, NumberField, Row, Section, Segmented, Toggle } from '@/components/ui/controls';
import { effectiveEncoder, useEncoderSupport } from '@/lib/encoders';
import { bool, num, patchSettings, str, useServerSettings } from '../useServerSettings';
import { LibraryFolder } from './LibraryFolder';

// The tabs about the server: processing, and storage and import.

const PRESETS = ['ultrafast', 'superfast', 'veryfast', 'faster', 'fast', 'medium', 'slow', 'slower', 'veryslow'] as const;

export function ProcessingTab() {
  const s = useServerSettings();
  const support = useEncoderSupport();
  const stored = str(s, 'encoder', 'videotoolbox');
  // What jobs really run, which is not always what is stored.
  const encoder = effectiveEncoder(stored, support);
  const swapped =
    encoder === stored ? undefined : stored === 'videotoolbox' ? 'This server has no hardware encoder: conversions use x264 (software).' : 'This server has no x264: conversions use VideoToolbox.';
  const set = (key: string) => (v: unknown) => patchSettings({ [key]: v });
  return (
    <>
      <Section title="Encoding" description="Used when a video has to be converted to play in a browser, and for edits that re-encode.">
        <Choice
          label="Encoder"
          help={swapped}
          value={encoder}
          onChange={set('encoder')}
          options={[
            ['videotoolbox', support.hardware ? 'Hardware (VideoToolbox)' : 'Hardware (VideoToolbox, not on this server)'],
            ['x264', support.software ? 'Software (x264)' : 'Software (x264, not available)'],
          ]}
        />
        {encoder === 'x264' ? (
          <>
            <NumberField label="Quality (CRF)" help="Lower is better and larger; 18–23 suits most videos." value={num(s, 'x264_crf', 20)} onChange={set('x264_crf')} min={0} max={51} />
            <Choice label="Preset" help="Slower presets make smaller files." value={str(s, 'x264_preset', 'medium')} onChange={set('x264_preset')} options={PRESETS.map((p) => [p, p] as const)} />
          </>
        ) : (
          <NumberField label="Quality" help="1 to 100; higher is better and larger." value={num(s, 'vt_quality', 62)} onChange={set('vt_quality')} min={1} max={100} />
        )}
        <NumberField label="Encoder threads" help="0 lets the encoder choose." value={num(s, 'encoder_threads', 0)} onChange={set('encoder_threads')} min={0} max={64} />
        <Choice
          label="Audio bitrate"
          value={num(s, 'audio_bitrate', 192)}
          onChange={set('audio_bitrate')}
          options={[64, 96, 128, 160, 192, 256, 320, 384, 512].map((n) => [n, `${n} kbit/s`] as const)}
        />
        <Toggle label="Keep the original after converting" checked={bool(s, 'keep_original_on_transcode', true)} onChange={set('keep_original_on_transcode')} />
      </Section>
      <Section title="Workers" description="How many jobs of each kind run at once.">
        <NumberField label="Conversions" value={num(s, 'heavy_workers', 2)} onChange={set('heavy_workers')} min={1} max={16} />
        <NumberField label="Thumbnails and previews" value={num(s, 'light_workers', 2)} onChange={set('light_workers')} min={1} max={32} />
        <NumberField label="File copies and imports" value={num(s, 'io_workers', 1)} onChange={set('io_workers')} min={1} max={8} />
        <NumberField label="Automatic retries of a failed job" value={num(s, 'auto_retry', 1)} onChange={set('auto_retry')} min={0} max={5} />
      </Section>
      <Section title="Generated media">
        <NumberField label="Thumbnail position" help="Fraction of the video's length." value={num(s, 'thumb_position', 0.25)} onChange={set('thumb_position')} min={0.02} max={0.98} step={0.01} />
        <NumberField label="Preview width" value={num(s, 'preview_width', 480)} onChange={set('preview_width')} min={160} max={1280} unit="px" />
        <NumberField label="Preview segment length" value={num(s, 'preview_segment', 3)} onChange={set('preview_segment')} min={1} max={10} step={0.5} unit="s" />
        <NumberField label="Preview frame rate" value={num(s, 'preview_fps', 30)} onChange={set('preview_fps')} min={10} max={60} unit="fps" />
        <NumberField label="Scrubbing tile width" value={num(s, 'sprite_tile_width', 160)} onChange={set('sprite_tile_width')} min={80} max={320} unit="px" />
        <NumberField label="Scrubbing tiles at most" value={num(s, 'sprite_max_tiles', 100)} onChange={set('sprite_max_tiles')} min={10} max={400} />
        <NumberField label="Scrubbing tile every" value={num(s, 'sprite_min_interval', 2)} onChange={set('sprite_min_interval')} min={1} max={60} step={0.5} unit="s" />
        <Toggle label="Find the end of opening titles" checked={bool(s, 'auto_intro_detect', true)} onChange={set('auto_intro_detect')} />
      </Section>
    </>
  );
}

interface StorageStats {
  videos: number;
  originals: number;
  pending: number;
  previews: number;
  images: number;
  database: number;
  other: number;
  total: number;
  files: number;
  orphans: number;
  disk_total: number;
  disk_free: number;
  file_counts?: Record<string, number>;
}

export interface SystemInfo {
  version: string;
  compiler?: string;
  os: string;
  cpus: number;
  data_dir: string;
  started_at: number;
  tools: Record<string, string>;
  storage: StorageStats;
  [key: string]: unknown;
}

export const systemQuery = { queryKey: ['system'], queryFn: () => get<SystemInfo>('/api/system'), staleTime: 15_000 };

const PARTS: Array<[keyof StorageStats, string]> = [
  ['videos', 'Videos'],
  ['originals', 'Kept originals'],
  ['pending', 'Waiting to be processed'],
  ['previews', 'Previews'],
  ['images', 'Images'],
  ['database', 'Catalogue'],
  ['other', 'Other'],
];

function DiskUsage() {
  const { data, error, isPending } = useQuery(systemQuery);
  if (isPending) return <div className="set-disk set-loading" aria-busy="true" />;
  if (error || !data) return <p className="set-help">Couldn't read the disk usage: {(error as Error | null)?.message}</p>;
  const st = data.storage;
  const used = st.disk_total - st.disk_free;
  const other = Math.max(0, used - st.total);
  const pct = (n: number) => (st.disk_total > 0 ? `${Math.max(0, Math.min(100, (n / st.disk_total) * 100))}%` : '0%');
  return (
    <div className="set-disk">
      <div className="set-disk-bar" role="img" aria-label={`zv uses ${size(st.total)}; ${size(st.disk_free)} free of ${size(st.disk_total)}`}>
        <span className="set-disk-zv" style={{ width: pct(st.total) }} />
        <span className="set-disk-other" style={{ width: pct(other) }} />
      </div>
      <p className="set-help tabular">
        zv uses {size(st.total)} in {st.files} files · {size(st.disk_free)} free of {size(st.disk_total)}
      </p>
      <dl className="set-dl tabular">
        {PARTS.filter(([k]) => (st[k] as number) > 0).map(([k, label]) => (
          <div key={k}>
            <dt>{label}</dt>
            <dd>{size(st[k] as number)}</dd>
          </div>
        ))}
        {st.orphans > 0 && (
          <div>
            <dt>Leftover folders</dt>
            <dd>{st.orphans}</dd>
          </div>
        )}
      </dl>
    </div>
  );
}

function TitleSample() {
  const id = useId();
  const [sample, setSample] = useState('The.Great.Movie.2019.1080p.BluRay.x264-GROUP.mkv');
  const [result, setResult] = useState('');
  useEffect(() => {
    if (!sample.trim()) {
      setResult('');
      return;
    }
    let current = true;
    const t = setTimeout(() => {
      post<{ title: string }>('/api/tools/clean-title', { title: sample }).then(
        (r) => current && setResult(r.title),
        () => current && setResult(''),
      );
    }, 150);
    return () => {
      current = false;
      clearTimeout(t);
    };
  }, [sample]);
  return (
    <Row label="Try it" htmlFor={id} help={<span aria-live="polite">{result ? <>Becomes “{result}”</> : ' '}</span>}>
      <input id={id} className="input set-wide" value={sample} onChange={(e) => setSample(e.target.value)} />
    </Row>
  );
}

export function StorageTab() {
  const s = useServerSettings();
  const set = (key: string) => (v: unknown) => patchSettings({ [key]: v });
  return (
    <>
      <Section title="Disk usage">
        <DiskUsage />
      </Section>
      {inApp() && <LibraryFolder />}
      <Section title="Import">
        <Segmented label="Files taken from the disks are" value={str(s, 'import_mode', 'move') as 'copy' | 'move'} onChange={set('import_mode')} options={[['copy', 'Copied'], ['move', 'Moved']]} />
        <Toggle label="Skip files already in the library" checked={bool(s, 'skip_duplicates', true)} onChange={set('skip_duplicates')} />
        <Toggle label="Clean up titles from file names" checked={bool(s, 'clean_titles_on_import', true)} onChange={set('clean_titles_on_import')} />
        <TitleSample />
      </Section>
      <Section title="Keeping">
        <NumberField label="Empty the trash after" help="0 keeps the trash until you empty it." value={num(s, 'trash_retention_days', 30)} onChange={set('trash_retention_days')} min={0} max={3650} unit="days" />
        <NumberField label="Forget finished jobs after" help="0 keeps them." value={num(s, 'job_retention_days', 7)} onChange={set('job_retention_days')} min={0} max={3650} unit="days" />
      </Section>
    </>
  );
}
