import { PageHeader } from "@/components/page-header";
import { ThemeToggle } from "@/components/theme-toggle";

export function HomePage() {
  return (
    <div className="flex h-screen flex-col items-center">
      <PageHeader className="flex-row-reverse">
        <ThemeToggle />
      </PageHeader>
      <div className="flex w-full flex-1 flex-col items-center justify-center gap-2">
        <h1 className="text-4xl font-semibold text-primary">Pelmora</h1>
        <p className="text-xl opacity-50">A YouTube Playlist &amp; Channel Player</p>
      </div>
    </div>
  );
}
