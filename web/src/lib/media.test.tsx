// @vitest-environment jsdom
import { render } from '@testing-library/react';
import { useRef } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { useMediaRef } from './media';

function Clip({ n }: { n: number }) {
  const target = useRef<HTMLVideoElement | null>(null);
  const ref = useMediaRef(target);
  return <video key={n} ref={ref} src={`/clip${n}.mp4`} muted />;
}

// A video that leaves the page, or is replaced by a new element, gives up its connection at
// once; one that stays is left playing across renders.
describe('useMediaRef', () => {
  it('empties an element when it leaves the page, and only then', () => {
    const load = vi.spyOn(HTMLMediaElement.prototype, 'load').mockImplementation(() => {});
    const { container, rerender, unmount } = render(<Clip n={1} />);
    const first = container.querySelector('video')!;
    rerender(<Clip n={1} />);
    expect(first.getAttribute('src')).toBe('/clip1.mp4');
    expect(load).not.toHaveBeenCalled();

    rerender(<Clip n={2} />);
    expect(first.hasAttribute('src')).toBe(false);
    const second = container.querySelector('video')!;
    expect(second.getAttribute('src')).toBe('/clip2.mp4');

    unmount();
    expect(second.hasAttribute('src')).toBe(false);
    expect(load).toHaveBeenCalledTimes(2);
    load.mockRestore();
  });
});
