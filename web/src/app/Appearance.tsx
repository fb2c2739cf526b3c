import { Check, Monitor, Moon, Palette, Sun } from 'lucide-react';
import { Popover } from '@/components/ui/Popover';
import { ACCENTS, usePrefs, type Accent, type Theme } from '@/lib/prefs';

const THEMES: Array<{ id: Theme; label: string; icon: typeof Sun }> = [
  { id: 'dark', label: 'Dark', icon: Moon },
  { id: 'light', label: 'Light', icon: Sun },
  { id: 'system', label: 'System', icon: Monitor },
];

const ACCENT_NAMES: Record<Accent, string> = {
  indigo: 'Indigo',
  blue: 'Blue',
  violet: 'Violet',
  teal: 'Teal',
  amber: 'Amber',
  rose: 'Rose',
};

// Theme and accent of this browser, shared by its tabs.
export function Appearance() {
  const theme = usePrefs((s) => s.theme);
  const accent = usePrefs((s) => s.accent);
  const set = usePrefs((s) => s.set);
  return (
    <Popover label="Appearance" className="icon-btn" button={<Palette size={18} aria-hidden />}>
      {() => (
        <div className="appearance">
          <div className="menu-label" id="theme-label">
            Theme
          </div>
          <div className="segmented" role="radiogroup" aria-labelledby="theme-label">
            {THEMES.map((t) => (
              <button key={t.id} type="button" role="radio" aria-checked={theme === t.id} className="seg-btn" onClick={() => set({ theme: t.id })}>
                <t.icon size={14} aria-hidden /> {t.label}
              </button>
            ))}
          </div>
          <div className="menu-label" id="accent-label">
            Accent
          </div>
          <div className="swatches" role="radiogroup" aria-labelledby="accent-label">
            {(Object.keys(ACCENTS) as Accent[]).map((a) => (
              <button
                key={a}
                type="button"
                role="radio"
                aria-checked={accent === a}
                aria-label={ACCENT_NAMES[a]}
                className={`swatch swatch-${a}`}
                onClick={() => set({ accent: a })}
              >
                {accent === a && <Check size={14} aria-hidden />}
              </button>
            ))}
          </div>
        </div>
      )}
    </Popover>
  );
}
