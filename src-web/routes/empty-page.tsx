import * as React from "react";
import { PageActions } from "@/components/page-actions";
import { PageHeader } from "@/components/page-header";
import { PageTitle } from "@/components/page-title";
import { ThemeToggle } from "@/components/theme-toggle";

export function EmptyPage({ title, hint }: { title: string; hint: React.ReactNode }) {
  return (
    <div className="flex h-screen flex-col items-center">
      <PageHeader>
        <PageTitle>{title}</PageTitle>
        <PageActions>
          <ThemeToggle />
        </PageActions>
      </PageHeader>
      <div className="flex w-full flex-1 items-center justify-center text-muted-foreground">
        {hint}
      </div>
    </div>
  );
}
