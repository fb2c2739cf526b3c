import { useQuery } from '@tanstack/react-query';
import { get } from './api';
import { useBoot } from './serverCache';

export type Encoder = 'x264' | 'videotoolbox';

export interface EncoderSupport {
  // Whether the server's ffmpeg can use the hardware encoder (VideoToolbox exists only on macOS).
  hardware: boolean;
  // Whether it offers libx264.
  software: boolean;
}

// The encoder a job really uses for a requested one: the server swaps in whichever of the two it
// has when the requested one is missing.
export function effectiveEncoder(requested: string, support: EncoderSupport): Encoder {
  if (requested === 'x264') return support.software || !support.hardware ? 'x264' : 'videotoolbox';
  return support.hardware || !support.software ? 'videotoolbox' : 'x264';
}

// The server names its platform in GET /api/system; until that answers (or where it is refused)
// nothing is assumed missing.
export function useEncoderSupport(): EncoderSupport {
  const software = useBoot((b) => b.x264) ?? true;
  const { data } = useQuery({
    queryKey: ['system', 'os'],
    queryFn: ({ signal }) => get<{ os?: string }>('/api/system', signal),
    staleTime: Infinity,
    retry: false,
  });
  const hardware = data?.os === undefined ? true : data.os.startsWith('darwin');
  return { hardware, software };
}
