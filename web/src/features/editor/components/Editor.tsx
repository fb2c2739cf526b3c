import { useQuery, useQueryClient } from '@tanstack/react-query';
import { ArrowLeft, Crop, Flag, Pause, Play, RotateCcw, ScanSearch, Trash2, Undo2 } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Link, useParams } from 'react-router-dom';
import { Dialog } from '@/components/ui/Dialog';
import { toast } from '@/components/ui/toasts';
import { videoUrl } from '@/components/video/media';
import { ApiError } from '@/lib/api';
import { useApp } from '@/lib/appStore';
import { useVideo, useVideoCache } from '@/lib/caches';
import { size } from '@/lib/format';
import { usePrefs } from '@/lib/prefs';
import { appTitle } from '@/lib/title';
import type { Job } from '@/lib/types';
import { applyEdit, detectBars, dropOriginal, editorKey, fetchVideo, revert, setIntroEnd, type VideoFull } from '../api/editor';
import { useJob, useVideoJobs } from '../hooks/useVideoJobs';
import { changesSomething, confirmLines, reencodes, type EditPlan } from '../lib/confirm';
import { clampRect, cropForServer, detectedWhole, initialRect, scaleDetected, type Frame, type Rect } from '../lib/crop';
import { clampTrim, clockTenths } from '../lib/trim';
import { CropBox } from './CropBox';
import { Timeline } from './Timeline';
import '../editor.css';

const JOB_WORDS: Record<string, string> = {
  ingest: 'Processing',
  transcode: 'Converting',
  edit: 'Applying the edit',
  revert: 'Restoring the original',
  clip: 'Rendering the clip',
};

function Following({ jobs }: { jobs: Job[] }) {
  if (!jobs.length) return null;
  return (
    <ul className="editor-jobs" aria-label="Work on this video">
      {jobs.map((j) => {
        const pct = Math.round(((j.progress as number | undefined) ?? 0) * 100);
        const msg = typeof j.message === 'string' ? j.message : '';
        return (
          <li key={j.id} className="editor-job">
            <span className="editor-job-name">
              {JOB_WORDS[j.kind] ?? j.kind}
              {j.status === 'queued' ? ' (waiting)' : j.status === 'paused' ? ' (paused)' : ''}
            </span>
            {j.status === 'running' && <progress className="progress" max={1} value={(j.progress as number) ?? 0} aria-label={JOB_WORDS[j.kind] ?? j.kind} />}
            <span className="tabular editor-job-pct">{j.status === 'running' ? `${pct}%` : ''}</span>
            {msg && <span className="editor-job-msg">{msg}</span>}
          </li>
        );
      })}
    </ul>
  );
}

function NumberField({ label, value, onCommit, step = 1, min, max }: { label: string; value: number; onCommit: (n: number) => void; step?: number; min?: number; max?: number }) {
  const [text, setText] = useState(String(value));
  useEffect(() => setText(String(value)), [value]);
  const commit = () => {
    const n = Number(text);
    if (text.trim() !== '' && Number.isFinite(n)) onCommit(n);
    else setText(String(value));
  };
  return (
    <label className="field field-num">
      <span className="field-label">{label}</span>
      <input
        className="input tabular"
        type="number"
        inputMode="decimal"
        step={step}
        min={min}
        max={max}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === 'Enter') commit();
        }}
      />
    </label>
  );
}

type Ask = 'edit' | 'revert' | 'drop' | null;
type Mine = { id: number; kind: 'edit' | 'revert' } | null;

export default function Editor() {
  const { id = '' } = useParams();
  const qc = useQueryClient();
  const privateTitles = usePrefs((s) => s.privateTitles);
  const x264 = useApp((s) => s.boot?.x264 ?? false);
  const { data: v, error, refetch } = useQuery({
    queryKey: editorKey(id),
    queryFn: ({ signal }) => fetchVideo(id, signal),
    staleTime: 0,
  });
  const lite = useVideo(id);
  const el = useRef<HTMLVideoElement>(null);
  const [meta, setMeta] = useState<{ duration: number; w: number; h: number } | null>(null);
  const [time, setTime] = useState(0);
  const [playing, setPlaying] = useState(false);
  const [preview, setPreview] = useState(false);
  const [[start, end], setTrim] = useState<[number, number]>([0, 0]);
  const [cropOn, setCropOn] = useState(false);
  const [rect, setRect] = useState<Rect | null>(null);
  const [precise, setPrecise] = useState(true);
  const [encoder, setEncoder] = useState('');
  const [quality, setQuality] = useState('');
  const [ask, setAsk] = useState<Ask>(null);
  const [mine, setMine] = useState<Mine>(null);
  const [note, setNote] = useState<{ text: string; tone: 'info' | 'error' } | null>(null);
  const [detecting, setDetecting] = useState(false);
  const jobs = useVideoJobs(id, v?.jobs);
  const myJob = useJob(mine?.id ?? null);

  const duration = v?.duration ?? meta?.duration ?? 0;
  const frame: Frame | null = useMemo(() => {
    const w = v?.width ?? meta?.w ?? 0;
    const h = v?.height ?? meta?.h ?? 0;
    return w > 0 && h > 0 ? { w, h } : null;
  }, [v?.width, v?.height, meta]);
  const fileV = v?.v.file ?? 0;

  useEffect(() => {
    document.title = appTitle(v && !v.locked && !privateTitles ? `Edit ${v.title}` : 'Edit');
  }, [v, privateTitles]);

  // A new file (after an edit or a revert) starts the editor over on it.
  useEffect(() => {
    setTrim([0, duration]);
    setCropOn(false);
    setRect(null);
    setPreview(false);
  }, [fileV, duration]);

  // The list record in the cache follows the detail unless the stream already brought a newer
  // one, so that a stale list record cannot ask for the detail again and again.
  const shown = useRef(v);
  shown.current = v;
  useEffect(() => {
    if (!v) return;
    const cached = useVideoCache.getState().byId[v.id];
    if (!cached || (v.updated_at >= cached.updated_at && v.v.file >= cached.v.file)) useVideoCache.getState().put(v);
  }, [v]);
  // The list record comes through the event stream: reload the detail when the file, the
  // status or the scrubbing strip changed.
  useEffect(() => {
    const cur = shown.current;
    if (!lite || !cur) return;
    if (lite.v.file !== cur.v.file || lite.status !== cur.status || lite.v.sprite !== cur.v.sprite) void refetch();
  }, [lite, refetch]);

  // The outcome of the job this editor started.
  useEffect(() => {
    if (!mine || !myJob) return;
    if (myJob.status === 'done') {
      setNote({
        text: mine.kind === 'edit' ? 'Edit applied — regenerating thumbnails and previews' : 'Original restored — regenerating thumbnails and previews',
        tone: 'info',
      });
      setMine(null);
      void refetch();
    } else if (myJob.status === 'failed') {
      setNote({ text: `${mine.kind === 'edit' ? 'The edit' : 'The revert'} failed: ${myJob.error ?? 'unknown error'}`, tone: 'error' });
      setMine(null);
    } else if (myJob.status === 'canceled') {
      setNote({ text: `${mine.kind === 'edit' ? 'The edit' : 'The revert'} was canceled.`, tone: 'info' });
      setMine(null);
    }
  }, [mine, myJob, refetch]);

  // Preview plays the kept part only, over and over.
  useEffect(() => {
    const video = el.current;
    if (!video) return;
    const onTime = () => {
      setTime(video.currentTime);
      if (preview && video.currentTime >= end) video.currentTime = start;
    };
    video.addEventListener('timeupdate', onTime);
    return () => video.removeEventListener('timeupdate', onTime);
  }, [preview, start, end]);

  const seek = useCallback((t: number) => {
    const video = el.current;
    if (!video) return;
    video.currentTime = t;
    setTime(t);
  }, []);

  const onTrim = useCallback(
    (s: number, e: number, moving: 'start' | 'end') => {
      const next = clampTrim(s, e, duration, moving);
      setTrim(next);
      seek(moving === 'start' ? next[0] : next[1]);
    },
    [duration, seek],
  );

  const togglePlay = () => {
    const video = el.current;
    if (!video) return;
    if (video.paused) {
      if (preview && (video.currentTime < start || video.currentTime >= end)) video.currentTime = start;
      void video.play().catch(() => {});
    } else video.pause();
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const t = e.target as HTMLElement;
      if (t.closest('input, textarea, select, button, dialog, [role="slider"], [role="group"]')) return;
      if (e.key === ' ' || e.key === 'k') {
        e.preventDefault();
        togglePlay();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  const busy = jobs.length > 0 || !!mine;
  const crop = cropOn && rect && frame ? rect : null;
  const plan: EditPlan | null = frame
    ? {
        trimStart: start,
        trimEnd: end,
        duration,
        crop,
        frame,
        precise,
        encoder,
        quality: Number(quality) || 0,
        hasOriginal: v?.has_original ?? false,
      }
    : null;
  const willEncode = plan ? reencodes(plan) : precise;

  const updateVideo = (full: VideoFull) => qc.setQueryData(editorKey(id), full);

  const detect = async () => {
    if (!frame) return;
    setDetecting(true);
    try {
      const d = await detectBars(id);
      if (detectedWhole(d)) {
        toast('No black bars detected');
      } else {
        const r = scaleDetected(d, frame);
        setRect(r);
        setCropOn(true);
        setPreview(false);
        toast(`Black bars found: cropping to ${r.w}×${r.h}`, { tone: 'success' });
      }
    } catch (e) {
      toast((e as Error).message, { tone: 'error' });
    } finally {
      setDetecting(false);
    }
  };

  const submit = async () => {
    setAsk(null);
    if (!plan || !frame) return;
    try {
      const job = await applyEdit(id, {
        trim_start: start,
        trim_end: end,
        crop: cropForServer(crop, frame),
        precise: willEncode,
        ...(encoder && willEncode ? { encoder } : {}),
        ...(Number(quality) > 0 && willEncode ? { quality: Number(quality) } : {}),
      });
      setNote(null);
      setMine({ id: job.id, kind: 'edit' });
      el.current?.pause();
    } catch (e) {
      setNote({ text: (e as Error).message, tone: 'error' });
    }
  };

  const doRevert = async () => {
    setAsk(null);
    try {
      const job = await revert(id);
      setNote(null);
      setMine({ id: job.id, kind: 'revert' });
    } catch (e) {
      setNote({ text: (e as Error).message, tone: 'error' });
    }
  };

  const doDrop = async () => {
    setAsk(null);
    try {
      updateVideo(await dropOriginal(id));
      toast('The original was deleted', { tone: 'success' });
    } catch (e) {
      setNote({ text: (e as Error).message, tone: 'error' });
    }
  };

  const intro = async (at: number | null) => {
    try {
      updateVideo(await setIntroEnd(id, at === null ? null : Math.round(at * 10) / 10));
      toast(at === null ? 'Intro end cleared' : `Intro ends at ${clockTenths(at)}`);
    } catch (e) {
      toast((e as Error).message, { tone: 'error' });
    }
  };

  if (error) {
    const missing = error instanceof ApiError && error.status === 404;
    return (
      <div className="empty">
        <h1>{missing ? 'Not found' : "Couldn't load this video"}</h1>
        <p>{missing ? 'This video is not in the library.' : error.message}</p>
        <Link to="/" className="btn btn-ghost">
          Back to the library
        </Link>
      </div>
    );
  }
  if (!v) return <div className="editor" aria-busy="true" />;
  if (v.locked || v.v.file === 0) {
    return (
      <div className="empty">
        <h1>{v.locked ? 'This video is locked' : 'Not ready to edit yet'}</h1>
        <p>{v.locked ? 'Unlock it to edit it.' : 'The video has no playable file yet. The editor opens once processing is done.'}</p>
        <Following jobs={jobs} />
        <Link to="/" className="btn btn-ghost">
          Back to the library
        </Link>
      </div>
    );
  }

  const stageRect = preview && crop ? crop : null;
  const ratio = stageRect ? stageRect.w / stageRect.h : frame ? frame.w / frame.h : 16 / 9;
  // The picture keeps its shape and stays within most of the window's height.
  const stageStyle = { aspectRatio: String(ratio), maxWidth: `calc(70vh * ${ratio})` };
  const videoStyle =
    stageRect && frame
      ? {
          width: `${(frame.w / stageRect.w) * 100}%`,
          height: `${(frame.h / stageRect.h) * 100}%`,
          left: `${(-stageRect.x / stageRect.w) * 100}%`,
          top: `${(-stageRect.y / stageRect.h) * 100}%`,
        }
      : undefined;
  const canApply = !!plan && changesSomething(plan) && !busy && v.status === 'ready';

  return (
    <div className="editor">
      <header className="editor-head">
        <Link to={`/watch/${id}`} className="btn btn-ghost btn-sm">
          <ArrowLeft size={16} aria-hidden /> Back
        </Link>
        <h1 className="editor-title">{v.title || 'Untitled'}</h1>
      </header>
      <div className="editor-layout">
        <section className="editor-main" aria-label="Picture and timeline">
          <div className={`editor-stage${stageRect ? ' is-cropped' : ''}`} style={stageStyle}>
            {/* eslint-disable-next-line jsx-a11y/media-has-caption -- library videos come without caption tracks (imports drop subtitle streams) */}
            <video
              ref={el}
              className="editor-video"
              style={videoStyle}
              src={videoUrl(v)}
              preload="auto"
              playsInline
              onLoadedMetadata={(e) => {
                const t = e.currentTarget;
                setMeta({ duration: Number.isFinite(t.duration) ? t.duration : 0, w: t.videoWidth, h: t.videoHeight });
              }}
              onPlay={() => setPlaying(true)}
              onPause={() => setPlaying(false)}
              onClick={togglePlay}
            />
            {cropOn && rect && frame && !preview && <CropBox frame={frame} rect={rect} onChange={setRect} />}
          </div>
          <div className="editor-transport">
            <button type="button" className="icon-btn" aria-label={playing ? 'Pause' : 'Play'} onClick={togglePlay}>
              {playing ? <Pause size={18} aria-hidden /> : <Play size={18} aria-hidden />}
            </button>
            <span className="tabular editor-clock">
              {clockTenths(time)} / {clockTenths(duration)}
            </span>
            <span className="toolbar-spacer" />
            <label className="toggle">
              <input
                type="checkbox"
                checked={preview}
                onChange={(e) => {
                  setPreview(e.target.checked);
                  if (e.target.checked) seek(start);
                }}
              />
              Preview the result
            </label>
          </div>
          <Timeline
            duration={duration}
            start={start}
            end={end}
            time={time}
            sprite={v.sprite}
            spriteUrl={`/media/${v.id}/sprite.jpg?v=${v.v.sprite}`}
            onTrim={onTrim}
            onSeek={seek}
          />
          <div className="editor-trim-fields">
            <NumberField label="Start (seconds)" value={start} step={0.1} min={0} max={duration} onCommit={(n) => onTrim(n, end, 'start')} />
            <button type="button" className="btn btn-ghost btn-sm" onClick={() => onTrim(time, end, 'start')}>
              Start at playhead
            </button>
            <NumberField label="End (seconds)" value={end} step={0.1} min={0} max={duration} onCommit={(n) => onTrim(start, n, 'end')} />
            <button type="button" className="btn btn-ghost btn-sm" onClick={() => onTrim(start, time, 'end')}>
              End at playhead
            </button>
          </div>
          <Following jobs={jobs} />
          {note && (
            <p className={`editor-note${note.tone === 'error' ? ' is-error' : ''}`} role={note.tone === 'error' ? 'alert' : 'status'}>
              {note.text}
            </p>
          )}
        </section>
        <aside className="editor-side" aria-label="Edit options">
          <section className="editor-panel" aria-labelledby="crop-h">
            <h2 id="crop-h" className="panel-title">
              <Crop size={16} aria-hidden /> Crop
            </h2>
            <label className="toggle">
              <input
                type="checkbox"
                checked={cropOn}
                disabled={!frame}
                onChange={(e) => {
                  setCropOn(e.target.checked);
                  if (e.target.checked && !rect && frame) setRect(initialRect(frame));
                }}
              />
              Crop the picture
            </label>
            <button type="button" className="btn btn-ghost btn-sm" disabled={!frame || detecting} onClick={() => void detect()}>
              <ScanSearch size={16} aria-hidden /> {detecting ? 'Detecting…' : 'Detect black bars'}
            </button>
            {cropOn && rect && frame && (
              <div className="crop-fields">
                <NumberField label="Left" value={rect.x} min={0} max={frame.w} onCommit={(n) => setRect(clampRect({ ...rect, x: n }, frame))} />
                <NumberField label="Top" value={rect.y} min={0} max={frame.h} onCommit={(n) => setRect(clampRect({ ...rect, y: n }, frame))} />
                <NumberField label="Width" value={rect.w} min={32} max={frame.w} onCommit={(n) => setRect(clampRect({ ...rect, w: n }, frame))} />
                <NumberField label="Height" value={rect.h} min={32} max={frame.h} onCommit={(n) => setRect(clampRect({ ...rect, h: n }, frame))} />
              </div>
            )}
            {frame && <p className="panel-note tabular">Frame {frame.w}×{frame.h}</p>}
          </section>
          <section className="editor-panel" aria-labelledby="cut-h">
            <h2 id="cut-h" className="panel-title">Cut</h2>
            <fieldset className="radio-group">
              <legend className="sr-only">How to cut</legend>
              <label className="toggle">
                <input type="radio" name="cut" checked={willEncode} onChange={() => setPrecise(true)} />
                Precise (re-encodes)
              </label>
              <label className="toggle">
                <input type="radio" name="cut" checked={!willEncode} disabled={!!cropForServer(crop, frame ?? { w: 0, h: 0 })} onChange={() => setPrecise(false)} />
                Fast (cuts at key frames)
              </label>
            </fieldset>
            {crop && !precise && <p className="panel-note">A crop always re-encodes.</p>}
            {willEncode && (
              <>
                <label className="field">
                  <span className="field-label">Encoder</span>
                  <select className="select" value={encoder} onChange={(e) => setEncoder(e.target.value)}>
                    <option value="">From the settings</option>
                    {x264 && <option value="x264">x264 (software)</option>}
                    <option value="videotoolbox">VideoToolbox (hardware)</option>
                  </select>
                </label>
                <label className="field">
                  <span className="field-label">
                    Quality {encoder === 'x264' ? '(0–51, lower is better)' : encoder === 'videotoolbox' ? '(1–100, higher is better)' : ''}
                  </span>
                  <input
                    className="input tabular"
                    type="number"
                    min={encoder === 'videotoolbox' ? 1 : 0}
                    max={encoder === 'videotoolbox' ? 100 : 51}
                    placeholder="From the settings"
                    value={quality}
                    onChange={(e) => setQuality(e.target.value)}
                  />
                </label>
              </>
            )}
            <button type="button" className="btn btn-primary" disabled={!canApply} onClick={() => setAsk('edit')}>
              Apply edit…
            </button>
            {!busy && plan && !changesSomething(plan) && <p className="panel-note">Trim, crop or choose a precise cut to make an edit.</p>}
          </section>
          <section className="editor-panel" aria-labelledby="intro-h">
            <h2 id="intro-h" className="panel-title">
              <Flag size={16} aria-hidden /> Intro
            </h2>
            <p className="panel-note tabular">
              {v.intro_end != null ? `The intro ends at ${clockTenths(v.intro_end)}.` : 'No intro end is set.'}
              {v.intro_end == null && v.intro_suggested != null ? ` Suggested: ${clockTenths(v.intro_suggested)}.` : ''}
            </p>
            <div className="row-gap">
              <button type="button" className="btn btn-ghost btn-sm" onClick={() => void intro(time)}>
                Intro ends at playhead
              </button>
              {v.intro_end != null && (
                <button type="button" className="btn btn-ghost btn-sm" onClick={() => void intro(null)}>
                  Clear intro end
                </button>
              )}
            </div>
          </section>
          <section className="editor-panel" aria-labelledby="orig-h">
            <h2 id="orig-h" className="panel-title">
              <Undo2 size={16} aria-hidden /> Original
            </h2>
            {v.has_original ? (
              <>
                <p className="panel-note">The file from before the first edit is kept{v.original_size ? ` (${size(v.original_size)})` : ''}.</p>
                <div className="row-gap">
                  <button type="button" className="btn btn-ghost btn-sm" disabled={busy} onClick={() => setAsk('revert')}>
                    <RotateCcw size={16} aria-hidden /> Revert to original
                  </button>
                  <button type="button" className="btn btn-danger btn-sm" disabled={busy} onClick={() => setAsk('drop')}>
                    <Trash2 size={16} aria-hidden /> Delete original
                  </button>
                </div>
              </>
            ) : (
              <p className="panel-note">No original is kept. The first edit keeps the current file as the original.</p>
            )}
          </section>
        </aside>
      </div>
      <Dialog
        open={ask === 'edit'}
        title="Apply this edit?"
        onClose={() => setAsk(null)}
        footer={
          <>
            <button type="button" className="btn btn-ghost" onClick={() => setAsk(null)}>
              Keep editing
            </button>
            <button type="button" className="btn btn-primary" onClick={() => void submit()}>
              Apply edit
            </button>
          </>
        }
      >
        <ul className="confirm-lines">{plan && confirmLines(plan).map((l) => <li key={l}>{l}</li>)}</ul>
      </Dialog>
      <Dialog
        open={ask === 'revert'}
        title="Revert to the original?"
        onClose={() => setAsk(null)}
        footer={
          <>
            <button type="button" className="btn btn-ghost" onClick={() => setAsk(null)}>
              Keep the edit
            </button>
            <button type="button" className="btn btn-primary" onClick={() => void doRevert()}>
              Revert
            </button>
          </>
        }
      >
        <p>Every edit since the original is undone: the original becomes the video again and is processed anew.</p>
      </Dialog>
      <Dialog
        open={ask === 'drop'}
        title="Delete the original?"
        onClose={() => setAsk(null)}
        footer={
          <>
            <button type="button" className="btn btn-ghost" onClick={() => setAsk(null)}>
              Keep it
            </button>
            <button type="button" className="btn btn-danger" onClick={() => void doDrop()}>
              Delete original
            </button>
          </>
        }
      >
        <p>
          This frees {v.original_size ? size(v.original_size) : 'its space'}, and the edits can no longer be reverted. This cannot be undone.
        </p>
      </Dialog>
    </div>
  );
}
