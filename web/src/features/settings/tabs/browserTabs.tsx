import { Check } from 'lucide-react';
import { inApp } from '@/lib/bridge';
import { ACCENTS, usePrefs, type Accent, type Prefs } from '@/lib/prefs';
import { Choice, NumberField, Section, Segmented, Toggle } from '@/components/ui/controls';

// The tabs about this browser: its preferences, shared by its tabs.

const ACCENT_NAMES: Record<Accent, string> = {
  indigo: 'Indigo',
  blue: 'Blue',
  violet: 'Violet',
  teal: 'Teal',
  amber: 'Amber',
  rose: 'Rose',
};

function usePref<K extends keyof Prefs>(key: K): [Prefs[K], (v: Prefs[K]) => void] {
  const value = usePrefs((s) => s[key]);
  const set = usePrefs((s) => s.set);
  return [value, (v) => set({ [key]: v } as Partial<Prefs>)];
}

export function GeneralTab() {
  const [theme, setTheme] = usePref('theme');
  const [accent, setAccent] = usePref('accent');
  const [privateTitles, setPrivateTitles] = usePref('privateTitles');
  return (
    <>
      <Section title="Appearance">
        <Segmented
          label="Theme"
          value={theme}
          onChange={setTheme}
          options={[
            ['dark', 'Dark'],
            ['light', 'Light'],
            ['system', 'System'],
          ]}
        />
        <div className="set-row">
          <div className="set-row-text">
            <span className="set-label" id="set-accent">
              Accent colour
            </span>
          </div>
          <div className="set-control">
            <div className="swatches" role="radiogroup" aria-labelledby="set-accent">
              {(Object.keys(ACCENTS) as Accent[]).map((a) => (
                <button
                  key={a}
                  type="button"
                  role="radio"
                  aria-checked={accent === a}
                  aria-label={ACCENT_NAMES[a]}
                  className={`swatch swatch-${a}`}
                  onClick={() => setAccent(a)}
                >
                  {accent === a && <Check size={14} aria-hidden />}
                </button>
              ))}
            </div>
          </div>
        </div>
      </Section>
      <Section title="Privacy">
        <Toggle
          label="Private titles"
          help="Keep video, playlist and search names out of tab titles, the history and the system's media controls."
          checked={privateTitles}
          onChange={setPrivateTitles}
        />
      </Section>
    </>
  );
}

export function LibraryPrefsTab() {
  const [view, setView] = usePref('libraryView');
  const [gridSize, setGridSize] = usePref('gridSize');
  const [paging, setPaging] = usePref('paging');
  const [pageSize, setPageSize] = usePref('pageSize');
  const [headerList, setHeaderList] = usePref('headerList');
  const [hover, setHover] = usePref('hoverPreview');
  const [hoverDelay, setHoverDelay] = usePref('hoverPreviewDelay');
  const [cardMeta, setCardMeta] = usePref('cardMeta');
  return (
    <>
      <Section title="Layout">
        <Segmented label="View" value={view} onChange={setView} options={[['grid', 'Grid'], ['list', 'List']]} />
        <Segmented
          label="Density"
          value={gridSize}
          onChange={setGridSize}
          options={[
            ['sm', 'Small'],
            ['md', 'Medium'],
            ['lg', 'Large'],
          ]}
        />
        <Toggle label="Details on cards" checked={cardMeta} onChange={setCardMeta} />
        <Choice
          label="Top bar lists"
          value={headerList}
          onChange={setHeaderList}
          options={[
            ['categories', 'Categories'],
            ['playlists', 'Pinned playlists and searches'],
          ]}
        />
      </Section>
      <Section title="Paging">
        <Segmented label="Show videos" value={paging} onChange={setPaging} options={[['pages', 'In pages'], ['scroll', 'As one long list']]} />
        <Choice
          label="Videos per page"
          value={pageSize}
          onChange={setPageSize}
          options={[24, 48, 60, 96, 120, 200].map((n) => [n, String(n)] as const)}
        />
      </Section>
      <Section title="Hover previews">
        <Toggle label="Play a preview when hovering a card" checked={hover} onChange={setHover} />
        <NumberField label="Delay before the preview" value={hoverDelay} onChange={setHoverDelay} min={0} max={2000} step={50} unit="ms" disabled={!hover} />
      </Section>
    </>
  );
}

const SPEEDS = [0.5, 0.75, 1, 1.25, 1.5, 1.75, 2].map((n) => [n, `${n}×`] as const);

export function PlayerTab() {
  const [resume, setResume] = usePref('resumePlayback');
  const [remember, setRemember] = usePref('rememberSpeed');
  const [speed, setSpeed] = usePref('defaultSpeed');
  const [autoNext, setAutoNext] = usePref('autoplayNext');
  const [countdown, setCountdown] = usePref('nextCountdown');
  const [preload, setPreload] = usePref('preloadNext');
  const [theater, setTheater] = usePref('theater');
  const [lightsOff, setLightsOff] = usePref('lightsOff');
  const [heatmap, setHeatmap] = usePref('showHeatmap');
  const [skipIntro, setSkipIntro] = usePref('autoSkipIntro');
  const [seek, setSeek] = usePref('seekStep');
  const [jump, setJump] = usePref('jumpStep');
  const [hideMs, setHideMs] = usePref('controlsHideMs');
  const [miniPlayer, setMiniPlayer] = usePref('menuBarPlayer');
  const [subtitles, setSubtitles] = usePref('subtitles');
  const [subSize, setSubSize] = usePref('subtitleSize');
  const [subBackground, setSubBackground] = usePref('subtitleBackground');
  return (
    <>
      <Section title="Playback">
        <Toggle label="Resume where I left off" checked={resume} onChange={setResume} />
        <Toggle label="Skip known intros automatically" checked={skipIntro} onChange={setSkipIntro} />
        <Toggle label="Carry the last speed over" checked={remember} onChange={setRemember} />
        <Choice label="Default speed" value={speed} onChange={setSpeed} options={SPEEDS} disabled={remember} />
      </Section>
      <Section title="Up next">
        <Toggle label="Play the next video automatically" checked={autoNext} onChange={setAutoNext} />
        <NumberField label="Countdown" value={countdown} onChange={setCountdown} min={0} max={30} unit="s" disabled={!autoNext} />
        <Toggle label="Preload the next video near the end" checked={preload} onChange={setPreload} />
      </Section>
      <Section title="Layout">
        <Toggle label="Theater mode (full width)" checked={theater} onChange={setTheater} />
        <Toggle label="Lights off (dim the page)" checked={lightsOff} onChange={setLightsOff} />
        <Toggle label="Show the watch heatmap on the timeline" checked={heatmap} onChange={setHeatmap} />
        <NumberField label="Hide the controls after" value={hideMs} onChange={setHideMs} min={500} max={20000} step={250} unit="ms" />
        {inApp() && <Toggle label="Offer the menu-bar mini player" checked={miniPlayer} onChange={setMiniPlayer} />}
      </Section>
      <Section title="Subtitles">
        <Toggle label="Show subtitles when a video has them" help="The C key and the player's subtitles menu change this too." checked={subtitles} onChange={setSubtitles} />
        <Segmented
          label="Subtitle size"
          value={subSize}
          onChange={setSubSize}
          options={[
            ['sm', 'Small'],
            ['md', 'Medium'],
            ['lg', 'Large'],
          ]}
        />
        <Choice
          label="Subtitle background"
          value={subBackground}
          onChange={setSubBackground}
          options={[
            ['shadow', 'None (shadowed text)'],
            ['box', 'Translucent box'],
            ['solid', 'Solid box'],
          ]}
        />
      </Section>
      <Section title="Seeking">
        <NumberField label="Arrow keys seek by" value={seek} onChange={setSeek} min={1} max={120} unit="s" />
        <NumberField label="J and L jump by" value={jump} onChange={setJump} min={1} max={600} unit="s" />
      </Section>
    </>
  );
}
