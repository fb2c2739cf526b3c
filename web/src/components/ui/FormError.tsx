import { CircleAlert } from 'lucide-react';

// Server refusals arrive as lower-case phrases; on screen they start a sentence.
export function sentence(text: string): string {
  return text ? text[0].toUpperCase() + text.slice(1) : text;
}

// An error under a form: in the danger colour, with an icon, announced at once.
export function FormError({ id, message, className = '' }: { id?: string; message: string; className?: string }) {
  return (
    <p id={id} className={`form-error ${className}`.trim()} role="alert">
      <CircleAlert size={16} aria-hidden />
      <span>{sentence(message)}</span>
    </p>
  );
}
