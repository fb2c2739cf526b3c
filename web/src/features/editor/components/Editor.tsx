import { useQueryClient } from '@tanstack/react-query';
import { ArrowLeft, Pause, Play } from 'lucide-react';
import { useCallback, useEffect, useMemo, useState } from 'react';
import { Link, useParams } from 'react-router-dom';
import { toast } from '@/components/ui/toasts';
import { videoUrl } from '@/components/video/media';
import { ApiError } from '@/lib/api';
import { queryKeys } from '@/lib/queryKeys';
import { applyEdit, dropOriginal, revert, setIntroEnd, type VideoFull } from '../api/editor';
import { useEditJob } from '../hooks/useEditJob';
import { useEditorTransport } from '../hooks/useEditorTransport';
import { useEditorVideo } from '../hooks/useEditorVideo';
import { useVideoJobs } from '../hooks/useVideoJobs';
import { changesSomething, reencodes, type EditPlan } from '../lib/confirm';
import { cropForServer, type Frame, type Rect } from '../lib/crop';
import { clampTrim, clockTenths } from '../lib/trim';
import { CropBox } from './CropBox';
import { CropPanel } from './CropPanel';
import { CutPanel } from './CutPanel';
import { EditConfirmations, type Ask } from './EditConfirmations';
import { Following } from './EditorJobs';
import { IntroPanel, OriginalPanel } from './IntroOriginalPanels';
import { Timeline } from './Timeline';
import { TrimFields } from './TrimFields';
import '../editor.css';

export default function Editor() {
  const { id = '' } = useParams();
  const qc = useQueryClient();
  const { v, error, refetch } = useEditorVideo(id);
  const [meta, setMeta] = useState<{ duration: number; w: number; h: number } | null>(null);
  const [[start, end], setTrim] = useState<[number, number]>([0, 0]);
  const [cropOn, setCropOn] = useState(false);
  const [rect, setRect] = useState<Rect | null>(null);
  const [precise, setPrecise] = useState(true);
  const [encoder, setEncoder] = useState('');
  const [quality, setQuality] = useState('');
  const [ask, setAsk] = useState<Ask>(null);
  const { el, ref, time, playing, preview, setPreview, seek, togglePlay, media } = useEditorTransport(start, end);
  const job = useEditJob(refetch);
  const jobs = useVideoJobs(id, v?.jobs);

  const duration = v?.duration ?? meta?.duration ?? 0;
  const frame: Frame | null = useMemo(() => {
    const w = v?.width ?? meta?.w ?? 0;
    const h = v?.height ?? meta?.h ?? 0;
    return w > 0 && h > 0 ? { w, h } : null;
  }, [v?.width, v?.height, meta]);
  const fileV = v?.v.file ?? 0;

  // A new file (after an edit or a revert) starts the editor over on it.
  useEffect(() => {
    setTrim([0, duration]);
    setCropOn(false);
    setRect(null);
    setPreview(false);
  }, [fileV, duration, setPreview]);

  const onTrim = useCallback(
    (s: number, e: number, moving: 'start' | 'end') => {
      const next = clampTrim(s, e, duration, moving);
      setTrim(next);
      seek(moving === 'start' ? next[0] : next[1]);
    },
    [duration, seek],
  );

  const busy = jobs.length > 0 || job.running;
  const crop = cropOn && rect && frame ? rect : null;
  const plan: EditPlan | null = frame
    ? { trimStart: start, trimEnd: end, duration, crop, frame, precise, encoder, quality: Number(quality) || 0, hasOriginal: v?.has_original ?? false }
    : null;
  const willEncode = plan ? reencodes(plan) : precise;

  const updateVideo = (full: VideoFull) => qc.setQueryData(queryKeys.videoDetail(id), full);

  const submit = async () => {
    setAsk(null);
    if (!plan || !frame) return;
    try {
      const started = await applyEdit(id, {
        trim_start: start,
        trim_end: end,
        crop: cropForServer(crop, frame),
        precise: willEncode,
        ...(encoder && willEncode ? { encoder } : {}),
        ...(Number(quality) > 0 && willEncode ? { quality: Number(quality) } : {}),
      });
      job.started(started.id, 'edit');
      el.current?.pause();
    } catch (e) {
      job.failed(e);
    }
  };

  const doRevert = async () => {
    setAsk(null);
    try {
      job.started((await revert(id)).id, 'revert');
    } catch (e) {
      job.failed(e);
    }
  };

  const doDrop = async () => {
    setAsk(null);
    try {
      updateVideo(await dropOriginal(id));
      toast('The original was deleted', { tone: 'success' });
    } catch (e) {
      job.failed(e);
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
              ref={ref}
              className="editor-video"
              style={videoStyle}
              src={videoUrl(v)}
              preload="auto"
              playsInline
              onLoadedMetadata={(e) => {
                const t = e.currentTarget;
                setMeta({ duration: Number.isFinite(t.duration) ? t.duration : 0, w: t.videoWidth, h: t.videoHeight });
              }}
              {...media}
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
          <Timeline duration={duration} start={start} end={end} time={time} sprite={v.sprite} spriteUrl={`/media/${v.id}/sprite.jpg?v=${v.v.sprite}`} onTrim={onTrim} onSeek={seek} />
          <TrimFields start={start} end={end} time={time} duration={duration} onTrim={onTrim} />
          <Following jobs={jobs} />
          {job.note && (
            <p className={`editor-note${job.note.tone === 'error' ? ' is-error' : ''}`} role={job.note.tone === 'error' ? 'alert' : 'status'}>
              {job.note.text}
            </p>
          )}
        </section>
        <aside className="editor-side" aria-label="Edit options">
          <CropPanel id={id} frame={frame} cropOn={cropOn} rect={rect} setCropOn={setCropOn} setRect={setRect} endPreview={() => setPreview(false)} />
          <CutPanel
            plan={plan}
            willEncode={willEncode}
            cropping={!!cropForServer(crop, frame ?? { w: 0, h: 0 })}
            precise={precise}
            setPrecise={setPrecise}
            encoder={encoder}
            setEncoder={setEncoder}
            quality={quality}
            setQuality={setQuality}
            busy={busy}
            canApply={canApply}
            onApply={() => setAsk('edit')}
          />
          <IntroPanel v={v} time={time} onSet={(at) => void intro(at)} />
          <OriginalPanel v={v} busy={busy} onRevert={() => setAsk('revert')} onDrop={() => setAsk('drop')} />
        </aside>
      </div>
      <EditConfirmations
        ask={ask}
        plan={plan}
        originalSize={v.original_size}
        onClose={() => setAsk(null)}
        onEdit={() => void submit()}
        onRevert={() => void doRevert()}
        onDrop={() => void doDrop()}
      />
    </div>
  );
}
