import { mergeClassNames } from "@/lib/classNames";

export type LogoProps = { wordmark?: boolean; className?: string };

export function Logo({ wordmark = true, className }: LogoProps) {
  return (
    <div className={mergeClassNames("flex items-center gap-2", className)}>
      <img src="/logo.png" alt="" width={24} height={24} draggable={false} className="size-6" />
      {wordmark && (
        <span className="font-heading font-semibold tracking-tight">
          Melo<span className="text-primary">dara</span>
        </span>
      )}
    </div>
  );
}
